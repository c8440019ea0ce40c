// SPDX-License-Identifier: GPL-3.0-or-later
// The grid the editors snap to: a note value (or none), and the rule that
// puts a tick on the nearest grid line of the bar the tick lies in. Bars come
// from the song's time signatures (track 0), so a grid of quarter notes in a
// 6/8 bar has lines at 0, 1/4, 2/4 of the bar and at the next bar's start,
// and a line never crosses into a bar of another signature.
//
// Units: ticks of the song. No Qt; any thread that may read the song.
#pragma once

#include <cstdint>
#include <string>

class TMidiData;

// The grid values in the order the "Grid" choices list them.
enum class TSnapGridValue : int {
    Off = 0,
    Whole,
    Half,
    Quarter,
    Eighth,
    Sixteenth,
    ThirtySecond,
    TripletEighth,
    TripletSixteenth,
};

constexpr int SnapGridValueCount = 9;
constexpr TSnapGridValue DefaultSnapGridValue = TSnapGridValue::Sixteenth;

// The caption the "Grid" choice shows: "Off", "1/1" ... "1/32",
// "1/8 triplet", "1/16 triplet".
std::string SnapGridCaption(TSnapGridValue value);
// The value of a stored index; out-of-range indexes give the default.
TSnapGridValue SnapGridFromIndex(int index);

// Grid lines per whole note: 1 for 1/1 ... 32 for 1/32, 12 and 24 for the
// triplets, 0 for Off.
int SnapGridDivisions(TSnapGridValue value);

// The distance of two grid lines in ticks at ppqn ticks per quarter note
// (rounded down for triplets that do not divide evenly); 0 for Off.
int32_t SnapGridStep(TSnapGridValue value, int32_t ppqn);

// The length a note inserted on this grid gets: one grid step, a quarter
// note with the grid off; at least one tick.
int32_t SnapGridNoteLength(TSnapGridValue value, int32_t ppqn);

// The nearest grid line to tick within the bar that holds tick (its start
// and the next bar's start included). Off, no song and ticks before 0 give
// tick unchanged. Ties go to the earlier line.
int32_t SnapToGrid(TMidiData *song, TSnapGridValue value, int32_t tick);
