// SPDX-License-Identifier: GPL-3.0-or-later
// Changing a song's resolution (ticks per quarter note) without changing how
// it sounds: every event keeps its place in the music, not its tick.
//
// Threads: the song's tracks change; the caller holds the player's lock.
#pragma once

#include <cstdint>

class TMidiData;

// The largest resolution a Standard MIDI File can declare in ticks per
// quarter note: a division with its top bit set counts time code instead.
constexpr int32_t MaxResolution = 0x7FFF;

// The song's resolution becomes ppqn (at least 1) and every event of every
// track moves to the tick at the same place in the music, the nearest one
// (TMidiTrackStream::ScaleTimes). Nothing happens when ppqn is the song's own
// or the song has no resolution to measure from.
void ChangeResolution(TMidiData &song, int32_t ppqn);
