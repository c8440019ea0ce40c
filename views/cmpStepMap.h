// SPDX-License-Identifier: GPL-3.0-or-later
// The common ground of the tempo and controller maps: a bar-ruled view that
// draws one kind of event of one track as a step graph, a horizontal segment
// for each stretch of constant value, a vertical jump and a small square at
// each event (silver when it lies in the selection).
//
// A map collects the visible points each time the bar map is laid out;
// BuildMapPoints says which events count and at what level.
//
// User-interface thread only; the song is read, never changed.
#pragma once

#include "views/cmpBarControl.h"

#include <array>
#include <cstdint>

struct TTrackEvent;

// One drawn event of a map.
struct TMapPoint
{
    int32_t X = 0;                  // TickToX of the event's tick
    int32_t Y = 0;                  // y of the event's value
    const TTrackEvent *Event = nullptr; // valid until the track changes
    bool Selected = false;          // SelStart <= tick < SelEnd
};

// The points the maps collect in one layout at most.
constexpr int MaxMapPoints = 512;
using TMapPoints = std::array<TMapPoint, MaxMapPoints>;

// The step graph of the maps, clipped to the contents area (width right,
// height rulerTop): from (0, startLevel) along each point's level, a square
// of 6 x 6 pixels on each point, on to the right edge.
void DrawStepGraph(QPainter &painter, int right, int rulerTop, int startLevel, const TMapPoints &points,
                   int count);

class TStepMap : public TBarControl
{
    Q_OBJECT

public:
    using TBarControl::TBarControl;

    void CalculateBarMap() override;

    int MapPointCount() const { return FMapPointCount; }
    const TMapPoint &MapPoint(int index) const { return FMapPoints[size_t(index)]; }
    // Level of the graph left of the first point: the value in force at the
    // view's start.
    int StartLevel() const { return FStartLevel; }

protected:
    // Collects the points of the visible stretch of the track through
    // SetStartLevel and AddMapPoint; the points are cleared before.
    virtual void BuildMapPoints() = 0;
    void SetStartLevel(int level) { FStartLevel = level; }
    // Adds event at level y; false (and nothing added) once the map is full.
    bool AddMapPoint(const TTrackEvent &event, int y);

    void DisplayBarMapContents(QPainter &painter) override;

private:
    TMapPoints FMapPoints{};
    int FMapPointCount = 0;
    int FStartLevel = 0;
};
