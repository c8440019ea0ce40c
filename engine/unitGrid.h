// SPDX-License-Identifier: GPL-3.0-or-later
// The note grid the editors snap to and Quantize moves events onto: a choice
// of note values, and the bars of a song's time-signature map, so that every
// grid line is counted from the start of the bar it lies in. A bar that a
// signature change cuts short ends at the change, where the next bar and its
// first grid line begin.
//
// Plain C++ on the user-interface thread (the song's map is only read).
// The editors store a grid choice in their settings as its list index.
#pragma once

#include <cstdint>
#include <vector>

class TMidiData;

// The grid's note values, in the order the editors and the Quantize dialog
// list them.
enum class TGridKind
{
    Off,
    Whole,
    Half,
    Quarter,
    Eighth,
    Sixteenth,
    ThirtySecond,
    EighthTriplet,
    SixteenthTriplet,
};
constexpr int GridKindCount = 9;
constexpr TGridKind DefaultGridKind = TGridKind::Sixteenth;

// The caption of a grid choice: "Off", "1/1", "1/2", "1/4", "1/8", "1/16",
// "1/32", "1/8 Triplet", "1/16 Triplet".
const char *GridCaption(TGridKind kind);
// The grid choice at a list index (0 to GridKindCount - 1); the default
// outside, so that a stored index out of range gives the default grid.
TGridKind GridKindAt(int index);
// Grid lines in a whole note: 1, 2, 4, 8, 16, 32, 12, 24; 0 for Off.
int32_t GridLinesPerWhole(TGridKind kind);
// Whether every second line is an off-beat that swing may delay: the even
// subdivisions (a quarter or shorter), not the triplets nor the whole and
// half notes.
bool GridSwings(TGridKind kind);
// The length of one grid step in ticks at ppqn ticks per quarter note
// (rounded down, at least 1); 0 for Off.
int32_t GridStepTicks(TGridKind kind, int32_t ppqn);
// The length a note inserted on this grid gets: one grid step, a quarter
// note with the grid off; at least 1.
int32_t GridNoteLength(TGridKind kind, int32_t ppqn);

// The bars of a song's signature map (track 0), as the song positions count
// them: a signature change inside a bar ends that bar.
class TBarMap
{
public:
    // A 4/4 map at ppqn without a song.
    explicit TBarMap(int32_t ppqn = 480);
    // Reads the song's track 0 (4/4 from the start when it has none).
    explicit TBarMap(TMidiData *song);

    int32_t PPQN() const { return FPPQN; }

    struct TBar
    {
        int64_t Start = 0;     // first tick of the bar
        int64_t End = 0;       // first tick of the next bar
        int32_t TicksPerBeat = 0;
        int32_t BeatsPerBar = 0;
    };
    // The bar that holds tick (ticks before 0 count as in the first bar).
    TBar BarAt(int64_t tick) const;

    // The grid line of kind nearest to tick: the lines of a bar lie at its
    // start plus whole multiples of the grid's step (counted exactly, without
    // the step's rounding adding up), and the bar's end is the next bar's
    // first line. A tick halfway between two lines goes to the later one.
    // swingPercent (0 to 75) delays every second line of a swinging grid by
    // that share of a step. Off, or a tick outside 0..INT32_MAX, gives tick.
    int64_t NearestLine(int64_t tick, TGridKind kind, int swingPercent = 0) const;
    // The first grid line after tick (a bar's end at the latest); tick + 1 for Off.
    int64_t NextLine(int64_t tick, TGridKind kind, int swingPercent = 0) const;

private:
    struct TSegment
    {
        int64_t Tick;      // where the signature begins (a bar start)
        int32_t TicksPerBar;
        int32_t TicksPerBeat;
        int32_t BeatsPerBar;
    };
    // Line k (0 at the bar start) of bar, swung or not, unclamped.
    int64_t LineOf(const TBar &bar, int64_t k, TGridKind kind, int swingPercent) const;

    int32_t FPPQN = 480;
    std::vector<TSegment> FSegments; // by Tick, the first at 0
};

// The grid line of kind nearest to tick in the bars of song (as
// TBarMap::NearestLine, without swing). Off, no song and ticks before 0 give
// tick unchanged.
int32_t SnapToGrid(TMidiData *song, TGridKind kind, int32_t tick);
