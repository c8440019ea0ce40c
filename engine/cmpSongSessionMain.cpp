// SPDX-License-Identifier: GPL-3.0-or-later
// The session's commands for the main window: the Track menu's edits of a
// track's events, the routing of the song to its devices and the
// metronome's port. Each takes the player's lock itself.
#include "engine/cmpSongSession.h"

#include "engine/cmpMetronome.h"
#include "engine/cmpMidiInput.h"
#include "engine/cmpMidiOutput.h"
#include "engine/cmpTrackOutputs.h"
#include "engine/unitGrid.h"

#include <mutex>

void TSongSession::QuantizeTrack(int track, int32_t start, int32_t end, const TQuantizeOptions &options)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Quantize");
    const TBarMap map(FSong.get());
    Quantize(*Track(track), map, start, end, options);
}

void TSongSession::SlideTrack(int track, int32_t start, int32_t end, int32_t bars, int32_t beats, int32_t ticks,
                              bool backwards)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Slide");
    TMidiTrackStream &events = *Track(track);
    const TBarMap map(FSong.get());
    // Bars and beats as long as those where the moved events begin.
    const int32_t from = end > start ? start : 0;
    int64_t distance = SlideDistance(map, from, bars, beats, ticks);
    if (backwards)
        distance = -distance;
    Slide(events, start, end, distance);
}

void TSongSession::TransposeTrack(int track, int32_t start, int32_t end, int semitones, bool leaveDrums)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Transpose");
    Transpose(*Track(track), start, end, semitones, leaveDrums);
}

void TSongSession::ChangeTrackVelocity(int track, int32_t start, int32_t end, TVelocityChange change, int amount)
{
    TMidiPlayer::TSongEdit edit(*FPlayer, "Velocity");
    ChangeVelocity(*Track(track), start, end, change, amount);
}

int TSongSession::RouteSong()
{
    std::lock_guard<TMidiPlayer::TLock> lock(FPlayer->Lock());
    try {
        FTrackOutputs->SetActive(true);
        return -1;
    } catch (const EMidiOutputPort &) {
        // Every output is made on the default device, so that is the one
        // that failed; trying it again for each later track would only
        // repeat the failure, slowly.
    }
    const int device = FTrackOutputs->DefaultOutputPort();
    for (int track = FTrackOutputs->Count(); track < FSong->TrackCount(); ++track)
        FTrackOutputs->AddSilentOutput(FSong->GetTrack(track), device);
    return device;
}

void TSongSession::UnrouteSong()
{
    std::lock_guard<TMidiPlayer::TLock> lock(FPlayer->Lock());
    FTrackOutputs->SetActive(false);
}

void TSongSession::SendTrackPatch(int track)
{
    // The playback timer may be sending on the same device.
    std::lock_guard<TMidiPlayer::TLock> lock(FPlayer->Lock());
    if (TTrackOutput *output = FTrackOutputs->Items(track))
        output->SendPatch();
}

void TSongSession::UnrouteTakes()
{
    std::lock_guard<TMidiPlayer::TLock> lock(FPlayer->Lock());
    for (int i = 0; i < FInput->TakeCount(); ++i)
        for (int output; (output = FTrackOutputs->IndexOfTrack(FInput->Takes(i))) != -1;)
            FTrackOutputs->DeleteOutput(output);
}

void TSongSession::SetMetronomePort(TMidiOutputPort *port)
{
    std::lock_guard<TMidiPlayer::TLock> lock(FPlayer->Lock());
    TMetronome *metronome = FPlayer->Metronome();
    if (!metronome)
        return;
    metronome->Silence();
    metronome->SetPort(port);
}
