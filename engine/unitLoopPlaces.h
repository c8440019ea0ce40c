// SPDX-License-Identifier: GPL-3.0-or-later
// The loop as the command line names it: two places in the song written as
// bars ("5") or bar, beat and tick ("5:1:0"), bars and beats counted from 1
// as the windows show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

class TMidiData;

struct TBarPlace
{
    int32_t Bar = 0;  // zero-based
    int32_t Beat = 0; // zero-based
    int32_t Tick = 0;
};

// "5", "5:2" or "5:2:30" (bar 5, beat 2, tick 30); nothing for anything else.
std::optional<TBarPlace> ParseBarPlace(const std::string &text);

struct TLoopPlaces
{
    bool Set = false;
    TBarPlace From, To;
};

// The loop's start and end ticks in song. EQuarvel when a place is not in
// the song or the end is not after the start.
std::pair<int32_t, int32_t> LoopTicks(TMidiData *song, const TLoopPlaces &loop);
// As LoopTicks, for a loop of the song's own music: EQuarvel also when a
// place lies beyond the song's end (the bar line that closes its last bar),
// where a loop would play silence over and over.
std::pair<int32_t, int32_t> LoopTicksInSong(TMidiData *song, const TLoopPlaces &loop);
