// SPDX-License-Identifier: GPL-3.0-or-later
// The Track menu's edits of a track's events: Quantize, Slide, Transpose and
// Velocity. Each works on the events of a tick range of one track (the
// song-wide selection, from start up to, not including, end), or on the
// whole track when the range is empty. A note belongs to the range when its
// note-on does, and its note-off goes along with it; a note-off whose
// note-on lies outside the range is left alone.
//
// Plain C++ on the user-interface thread; the callers hold the player's
// song-edit scope around every call. Every edit checks what it would do
// before it changes the track: a refused edit raises ETrackEdit with the
// message to show and leaves the track as it was.
#pragma once

#include "engine/unitGrid.h"
#include "model/unitExceptions.h"

#include <cstdint>

class TMidiData;
class TMidiTrackStream;

class ETrackEdit : public EQuarvel
{
public:
    using EQuarvel::EQuarvel;
};

// Which events Quantize moves onto the grid.
enum class TQuantizeTarget
{
    NoteStarts,         // each note moves whole: its start onto the grid, its length kept
    NoteStartsAndEnds,  // starts and ends each onto the grid
    EveryEvent,         // as starts and ends, and every other event of the range too
};

struct TQuantizeOptions
{
    TGridKind Grid = DefaultGridKind;
    int Strength = 100;  // percent of the way to the grid line, 0-100
    TQuantizeTarget Target = TQuantizeTarget::NoteStarts;
    int Swing = 0;       // percent of a step every second line of an even grid is delayed by, 0-75
};

// Moves the range's events towards the nearest lines of the grid counted in
// the bars of map. A note keeps its note-on before its note-off (an end that
// would reach its start goes to the next grid line, at least a tick after
// it), and the track stays in time order: the events of the range keep
// their order among themselves, and events that reach the same tick keep
// the order they had. Meta events at tick 0 (the track's name and port)
// stay. Returns whether any event moved.
bool Quantize(TMidiTrackStream &track, const TBarMap &map, int32_t start, int32_t end,
              const TQuantizeOptions &options);

// The distance of bars, beats and ticks as the bar of map at tick measures
// them (its beats and its length).
int64_t SlideDistance(const TBarMap &map, int32_t tick, int32_t bars, int32_t beats, int32_t ticks);
// Moves the range's events by ticks (later when positive). The events at
// tick 0 that set the track up stay there: metas, system exclusive,
// programs, controllers, pitch bends and channel pressure. Raises ETrackEdit "The events cannot be moved before the start
// of the song" or "The events cannot be moved beyond the end of the song".
void Slide(TMidiTrackStream &track, int32_t start, int32_t end, int64_t ticks);

// The channel of the drums (channel 10, counted from 0).
constexpr uint8_t DrumChannel = 9;

// Moves the range's notes (and their key pressure) by semitones; with
// leaveDrums, the notes on the drum channel stay as they are. Raises
// ETrackEdit "Transposing would move notes outside 0 to 127" when a note
// would leave the MIDI note range.
void Transpose(TMidiTrackStream &track, int32_t start, int32_t end, int semitones, bool leaveDrums);

enum class TVelocityChange
{
    Set,    // every note-on gets the amount
    Add,    // the amount (negative to lower) is added
    Scale,  // the velocity is multiplied by amount percent (rounded)
};
// Changes the velocities of the range's note-ons, each kept within 1-127.
void ChangeVelocity(TMidiTrackStream &track, int32_t start, int32_t end, TVelocityChange change, int amount);

// Time and key signatures of the song's map (track 0), placed at the start
// of a bar. Setting one where the map has one of that kind at the same tick
// replaces its values; otherwise a new one is inserted. Time signatures are
// stored with 24 clocks per click and 8 thirty-seconds per quarter.
// Setting or deleting a time signature changes the length of the bars up to
// the next one: the later signatures (time and key) move with it, each
// keeping its bar, so that no bar is cut short and each later bar keeps its
// signature; the song's other events keep their ticks.
// Raises ETrackEdit "The song has no bar %d" for a bar beyond the song's,
// "The later signatures would move beyond the end of the song", and "The
// song has no track for its map" without track 0; a refused change changes
// nothing.
int32_t TickOfBar(TMidiData &song, int32_t bar);
void SetTimeSignature(TMidiData &song, int32_t bar, int numerator, int exponent);
void SetKeySignature(TMidiData &song, int32_t bar, int sharpsOrFlats, bool minor);
// Removes the signature event of type (0x58 time, 0x59 key) at tick from
// track 0; false when there is none.
bool DeleteSignature(TMidiData &song, int32_t tick, uint8_t type);
