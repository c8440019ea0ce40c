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
// User-interface thread only; the song is read, never changed.
#pragma once

#include "controls/cmpStepMap.h"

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

    // y of value v (0 to 127) with the current scroll position.
    int LevelOf(int value) const override;
    // The value nearest y, within 0..127.
    int ValueAtY(int y) const override;
    int MinValue() const override { return 0; }
    int MaxValue() const override { return 127; }

protected:
    void BuildMapPoints() override;

private:
    bool IsShown(const TTrackEvent &event) const;

    TController FController = DefaultController;
};
