// SPDX-License-Identifier: GPL-3.0-or-later
// The controller map: the values of one controller (any channel) in one
// track as a step graph over the bar grid, the way the tempo map shows
// tempo: a horizontal segment for each stretch of constant value, a vertical
// jump and a small square at each controller event. A value is edited by
// dragging its square, inserted by a double click and deleted with Delete
// (see TStepMap); the owner changes the song.
//
// The vertical scale: the contents area below the top margin spans the
// values 0 to 127; the
// vertical scroll bar (0 to 127, 63 at first) shifts the graph.
//
// The map can show the track's pitch bend instead (any channel): a value
// from -8192 to 8191 as the event list gives it, 0 (no bend) in the middle
// of the area at the scroll bar's first position, the whole range spanning
// the area; one step of the scroll bar moves the graph as far as it moves a
// controller's.
//
// User-interface thread only; the song is read, never changed.
#pragma once

#include "controls/cmpStepMap.h"

#include <cstdint>

struct TEventData;

using TController = uint8_t; // a controller number, 0 to 127

class TControllerMap : public TStepMap
{
    Q_OBJECT

public:
    static constexpr TController DefaultController = 64;

    explicit TControllerMap(QWidget *parent = nullptr);

    // The controller shown (0 to 127); setting another repaints at once.
    TController Controller() const { return FController; }
    void SetController(TController controller);

    // Pitch bend shown instead of the controller; switching repaints at once.
    bool PitchBend() const { return FPitchBend; }
    void SetPitchBend(bool pitchBend);
    static constexpr int MinBend = -8192;
    static constexpr int MaxBend = 8191;
    // The bend of a pitch bend message (-8192..8191; Data1 holds the low
    // seven bits, Data2 the high seven).
    static int BendOf(const TEventData &data);

    // y of value v (0 to 127, or a bend) with the current scroll position.
    int LevelOf(int value) const override;
    // The value nearest y, within 0..127 (a bend: within -8192..8191).
    int ValueAtY(int y) const override;
    int MinValue() const override { return FPitchBend ? MinBend : 0; }
    int MaxValue() const override { return FPitchBend ? MaxBend : 127; }

protected:
    void BuildMapPoints() override;

private:
    bool IsShown(const TTrackEvent &event) const;
    int ValueOf(const TTrackEvent &event) const;

    TController FController = DefaultController;
    bool FPitchBend = false;
};
