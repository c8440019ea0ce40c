// SPDX-License-Identifier: GPL-3.0-or-later
// The common ground of the tempo and controller maps: a bar-ruled view that
// draws one kind of event of one track as a step graph, a horizontal segment
// for each stretch of constant value, a vertical jump and a small square at
// each event (silver when it lies in the selection).
//
// A map collects the visible points each time the bar map is laid out;
// BuildMapPoints says which events count and at what level. Each point's
// value is written beside its square.
//
// Editing: a press on a point's square picks it (drawn filled); dragging it
// up or down shows the value under the pointer beside the pointer, and the
// release reports the new value through OnPointValueChanged (once per drag,
// nothing for a press that moved less than the drag distance). A double
// click on empty space reports OnInsertPoint with the grid line nearest the
// pointer and the value under it; Delete reports OnDeletePoint for the
// picked point. A double click on a point's square reports OnEditPoint (to
// type its place and value) and the Insert key OnInsertKey (to type a new
// one). The map never changes the song itself.
//
// User-interface thread only.
#pragma once

#include "controls/cmpBarControl.h"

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
    int32_t Value = 0;              // the value drawn (beats per minute, controller value)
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
    // Pixels kept free above the highest value, so that a square and its
    // value at the top of the scale are drawn whole.
    static constexpr int TopMargin = 12;

    using TPointEvent = std::function<void(QObject *sender, const TTrackEvent *event, int value)>;
    using TInsertEvent = std::function<void(QObject *sender, int32_t tick, int value)>;

    using TBarControl::TBarControl;

    // The values a point can take.
    virtual int MinValue() const = 0;
    virtual int MaxValue() const = 0;
    // y of a value, and the value (within MinValue..MaxValue) at y.
    virtual int LevelOf(int value) const = 0;
    virtual int ValueAtY(int y) const = 0;

    // The picked point's event, or nullptr; valid until the track changes.
    const TTrackEvent *PickedEvent() const;
    // Picks the first shown event at tick (-1: none), as a press would.
    void PickAt(int32_t tick);
    // A drag of a point in progress, and the value it would give.
    bool Dragging() const { return FDragIndex != -1 && FDragStarted; }
    int DragValue() const { return FDragValue; }

    TPointEvent OnPointValueChanged; // release of a drag: the event and its new value
    TInsertEvent OnInsertPoint;      // double click on empty space: grid tick and value
    TPointEvent OnDeletePoint;       // Delete: the picked event (value unchanged)
    TPointEvent OnEditPoint;         // double click on a point: its event and value
    std::function<void(QObject *sender)> OnInsertKey; // Insert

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
    bool AddMapPoint(const TTrackEvent &event, int y, int value = 0);

    void DisplayBarMapContents(QPainter &painter) override;
    void DoMouseMoved(const QPoint &point) override;
    void LeftButtonDown(const QPoint &point) override;
    void LeftButtonUp(const QPoint &point) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Index of the point whose square holds point, -1 for none.
    int PointAt(const QPoint &point) const;
    int PickedIndex() const;

    int32_t FPickedTick = -1;
    int FDragIndex = -1;
    const TTrackEvent *FDragEvent = nullptr;
    bool FDragStarted = false;
    int FDragValue = 0;
    QPoint FDragDown;
    QPoint FDragPoint;
    TMapPoints FMapPoints{};
    int FMapPointCount = 0;
    int FStartLevel = 0;
};
