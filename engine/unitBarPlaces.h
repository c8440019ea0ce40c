// SPDX-License-Identifier: GPL-3.0-or-later
// Places in a song named by bar, beat and tick, checked against the bars the
// song's map (track 0) lays out: which beats and ticks a bar has, and whether
// a typed place exists at all. Bars, beats and ticks are zero-based here;
// the windows show bar + 1 and beat + 1.
//
// Plain C++ on the user-interface thread (the song's map is only read).
#pragma once

#include <cstdint>
#include <optional>

class TMidiData;

struct TBarShape
{
    int32_t Beats = 0;        // beats the bar holds (fewer than its signature's when a change cuts it short)
    int32_t TicksPerBeat = 0; // ticks of one of its beats, at least 1
};

// The beats a bar holds that begins at start, under a signature of
// beatsPerBar beats of ticksPerBeat ticks, when the next bar begins at next:
// all of them, or fewer when a signature change cuts the bar short (a beat
// begun counts). Every view and dialog that lays out bars counts their
// beats here.
int32_t BeatsOfBar(int64_t start, int64_t next, int32_t beatsPerBar, int32_t ticksPerBeat);

// The bars a song can reach: one more than the bar of the last tick a song
// can hold (the largest 32-bit tick).
int32_t BarCountOf(TMidiData *song);

// The beats and ticks of bar (0 to BarCountOf - 1) in song.
TBarShape BarShapeOf(TMidiData *song, int32_t bar);

// The tick of bar, beat and tick when that place exists in song: the bar
// within BarCountOf, the beat within the bar's beats and the tick within the
// beat. Nothing otherwise.
std::optional<int32_t> TickOfPlace(TMidiData *song, int32_t bar, int32_t beat, int32_t tick);

// The tick of the beat nearest to tick in song (a beat that a signature
// change cuts short ends at the change).
int32_t NearestBeatTick(TMidiData *song, int32_t tick);
