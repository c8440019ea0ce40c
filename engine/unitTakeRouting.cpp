// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unitTakeRouting.h"

#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "model/unitMidiTrackStream.h"

#include <mutex>

// Adds and removes a take's outputs while the player may be running, so both changes hold the
// player's lock. Port 0 counts as a device; only a negative port falls back to the default.
int TakeOutputPort(const TMidiTrackStream &take, const TTrackOutputs &outputs)
{
    return take.OutputPort >= 0 ? take.OutputPort : outputs.DefaultOutputPort();
}

void RouteTake(TMidiPlayer &player, TTrackOutputs &outputs, TMidiTrackStream *take)
{
    std::lock_guard<TMidiPlayer::TLock> lock(player.Lock());
    TTrackOutput *output = outputs.AddOutput(take, TakeOutputPort(*take, outputs));
    const int next = take->FindEvent(player.Position(), false);
    // With no event left from the play position on, the output starts past the last one.
    output->SetNextEvent(next < 0 ? take->EventCount() : next);
}

void UnrouteTake(TMidiPlayer &player, TTrackOutputs &outputs, const TMidiTrackStream *take)
{
    std::lock_guard<TMidiPlayer::TLock> lock(player.Lock());
    // Looks the index up afresh after each deletion, until no output is left.
    for (int output; (output = outputs.IndexOfTrack(take)) != -1;)
        outputs.DeleteOutput(output);
}
