// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitResolution.h"

#include "model/cmpMidiData.h"

// Rescales every track's event ticks to the new resolution, then stores it in the song.
void ChangeResolution(TMidiData &song, int32_t ppqn)
{
    const int32_t from = song.PPQN();
    if (ppqn < 1 || ppqn == from)
        return;
    // Going from 96 to 480, tick 10 becomes 50.
    if (from >= 1)
        for (int i = 0; i < song.TrackCount(); ++i)
            song.GetTrack(i)->ScaleTimes(from, ppqn);
    song.SetPPQN(ppqn);
}
