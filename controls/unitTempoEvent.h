// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the tempo of a tempo meta event, for the controls that draw tempos.
#pragma once

#include "model/unitMidiTrackStream.h"

// Microseconds per quarter note of a tempo event; -1 for any other event.
inline int TempoOf(const TMidiTrackStream &track, const TTrackEvent &event)
{
    if (event.Data.Status != Midi::Meta || event.DataLength < 4)
        return -1;
    const uint8_t *block = track.BlockData(event.Data.DataBlock);
    if (!block || block[0] != Midi::MetaTempo)
        return -1;
    return block[1] << 16 | block[2] << 8 | block[3];
}
