// SPDX-License-Identifier: GPL-3.0-or-later
// The tempo map: the tempo changes of the song (its track 0) as a step graph
// over the bar grid, the tempo in beats per minute upward. For viewing only.
//
// The vertical scale: the contents area (H pixels high, above the ruler)
// spans MaxTempo beats per minute; the vertical scroll bar (0 to MaxTempo)
// shifts the graph, a smaller position showing higher tempos.
//
// The beats of a point are those of the bar it lies in, so the same tempo
// stands higher in a bar of eighth-note beats than in one of quarter notes.
//
// User-interface thread only; the song is read, never changed.
#pragma once

#include "views/cmpStepMap.h"

class TTempoMap : public TStepMap
{
    Q_OBJECT

public:
    static constexpr int DefaultMaxTempo = 300;
    // MaxTempo divides the scale; the stretcher stops here.
    static constexpr int MinMaxTempo = 10;
    // A level beyond the contents area stops this many pixels outside it,
    // where neither a line nor a point's square reaches into the area.
    static constexpr int OutsideMargin = 8;

    explicit TTempoMap(QWidget *parent = nullptr);

    // Beats per minute the contents area spans (default 300, never below
    // MinMaxTempo). Setting another value keeps the scroll position, gives
    // the vertical scroll bar the range 0 to the value and repaints at once.
    int MaxTempo() const { return FMaxTempo; }
    void SetMaxTempo(int value);

    // y of b beats per minute with the current scroll position, kept within
    // OutsideMargin of the contents area.
    int LevelOf(int bpm) const;

protected:
    void BuildMapPoints() override;

private:
    // Beat unit (power of two) of the laid-out bar that holds tick.
    int BeatUnitAt(int32_t tick) const;

    int FMaxTempo = DefaultMaxTempo;
};
