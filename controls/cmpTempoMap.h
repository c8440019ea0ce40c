// SPDX-License-Identifier: GPL-3.0-or-later
// The tempo map: the tempo changes of the song (its track 0) as a step graph
// over the bar grid, the tempo in beats per minute upward. A change is
// edited by dragging its square (whole beats per minute, 10 to 1,000),
// inserted by a double click and deleted with Delete (see TStepMap); the
// owner changes the song.
//
// The vertical scale: the contents area below the top margin (H pixels high,
// down to the ruler) spans MaxTempo beats per minute; the vertical scroll
// bar (0 to MaxTempo) shifts the graph, a smaller position showing higher
// tempos.
//
// The beats of a point are those of the bar it lies in, so the same tempo
// stands higher in a bar of eighth-note beats than in one of quarter notes.
//
// User-interface thread only; the song is read, never changed.
#pragma once

#include "controls/cmpStepMap.h"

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

    // The tempos a change can be given, in beats per minute.
    static constexpr int MinBpm = 10;
    static constexpr int MaxBpm = 1000;

    // y of b beats per minute with the current scroll position, kept within
    // OutsideMargin of the contents area.
    int LevelOf(int bpm) const override;
    // The whole beats per minute nearest y, within MinBpm..MaxBpm.
    int ValueAtY(int y) const override;
    int MinValue() const override { return MinBpm; }
    int MaxValue() const override { return MaxBpm; }

    // The beat unit (power of two) of the bar that holds tick.
    int BeatUnitAt(int32_t tick) const;

protected:
    void BuildMapPoints() override;

private:
    int FMaxTempo = DefaultMaxTempo;
};
