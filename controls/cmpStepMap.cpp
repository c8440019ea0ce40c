// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/cmpStepMap.h"

#include "model/cmpMidiData.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>

// Collects a track's events into a fixed array of points, draws them as a step line and turns
// mouse and key input into callbacks. CalculateBarMap refills the array through the derived
// class's BuildMapPoints and AddMapPoint; painting, hit tests and key handling then read it. The
// pick is remembered by tick, so it is found again after a refill. A drag runs from LeftButtonDown
// through DoMouseMoved to LeftButtonUp, which share the FDrag fields, and reports at most once.
void DrawStepGraph(QPainter &painter, int right, int rulerTop, int startLevel, const TMapPoints &points, int count)
{
    painter.save();
    painter.setClipRect(QRect(0, 0, right, std::max(rulerTop, 0)));
    painter.setPen(QPen(Qt::black, 0));
    int x = 0;
    int level = startLevel;
    for (int i = 0; i < count; ++i) {
        const TMapPoint &point = points[size_t(i)];
        // The old level runs on to the point's X before the jump: from (0, 40) to a point at (30,
        // 20) the lines are (0, 40)-(30, 40) and (30, 40)-(30, 20).
        painter.drawLine(x, level, point.X, level);
        painter.drawLine(point.X, level, point.X, point.Y);
        // A 6 x 6 square: the outline covers X - 3 to X + 2.
        painter.setBrush(point.Selected ? QColor(192, 192, 192) : QColor(Qt::white));
        painter.drawRect(point.X - 3, point.Y - 3, 5, 5);
        x = point.X;
        level = point.Y;
    }
    // With no points this is the only line, the start level across the whole width.
    painter.drawLine(x, level, right, level);
    painter.restore();
}

void TStepMap::CalculateBarMap()
{
    // The base layout comes first because BuildMapPoints may read the bars, as TTempoMap does
    // through BeatUnitAt.
    TBarControl::CalculateBarMap();
    // Only the count is reset; entries at or beyond it are stale, so loops must stop at
    // FMapPointCount.
    FMapPointCount = 0;
    BuildMapPoints();
}

bool TStepMap::AddMapPoint(const TTrackEvent &event, int y, int value)
{
    if (FMapPointCount >= MaxMapPoints)
        return false;
    TMapPoint &point = FMapPoints[size_t(FMapPointCount++)];
    point.X = TickToX(event.Time);
    point.Y = y;
    point.Event = &event;
    // The end is exclusive: a selection of 480 to 960 takes in an event at 480 but not one at 960,
    // and an empty selection takes in none.
    point.Selected = SelStart() <= event.Time && event.Time < SelEnd();
    point.Value = value;
    return true;
}

void TStepMap::DisplayBarMapContents(QPainter &painter)
{
    const int right = ViewRect().width();
    const int rulerTop = RulerTop();
    DrawStepGraph(painter, right, rulerTop, FStartLevel, FMapPoints, FMapPointCount);
    painter.save();
    painter.setClipRect(QRect(0, 0, right, std::max(rulerTop, 0)));
    painter.setFont(font());
    const QFontMetrics metrics(font());
    // Each step's value right of its square, just above the step's line,
    // so that the line never hides a minus sign.
    painter.setPen(QPen(QColor(60, 60, 60), 0));
    for (int i = 0; i < FMapPointCount; ++i) {
        const TMapPoint &point = FMapPoints[size_t(i)];
        painter.drawText(QPoint(point.X + 5, point.Y - 3), QString::number(point.Value));
    }
    // Drawn after the graph, so that the pick's fill covers the white or silver square.
    const int picked = PickedIndex();
    if (picked != -1) {
        const TMapPoint &point = FMapPoints[size_t(picked)];
        painter.setPen(QPen(Qt::black, 0));
        painter.setBrush(QColor(0, 90, 200));
        painter.drawRect(point.X - 3, point.Y - 3, 5, 5);
    }
    if (Dragging()) {
        // Where the dragged point goes, and its value beside the pointer.
        const TMapPoint &point = FMapPoints[size_t(FDragIndex)];
        // The preview stands at the level of the value, not at the pointer, so it stops at the
        // limits that ValueAtY keeps.
        const int y = LevelOf(FDragValue);
        painter.setPen(QPen(QColor(0, 90, 200), 0, Qt::DashLine));
        painter.drawLine(point.X, point.Y, point.X, y);
        painter.setBrush(QColor(0, 90, 200));
        painter.drawRect(point.X - 3, y - 3, 5, 5);
        const QString text = QString::number(FDragValue);
        const QRect box(FDragPoint.x() + 10, FDragPoint.y() - metrics.height() - 2, metrics.horizontalAdvance(text) + 6,
                        metrics.height() + 2);
        // Keeps the box in view: with right 400 and a box ending at 410 it moves left by 11 to end
        // at 399; a top of -6 moves it down by 6.
        const QRect shown = box.translated(std::min(0, right - 1 - box.right()), std::max(0, -box.top()));
        painter.setPen(QPen(Qt::black, 0));
        painter.setBrush(QColor(255, 255, 225));
        painter.drawRect(shown);
        painter.drawText(shown, Qt::AlignCenter, text);
    }
    painter.restore();
}

int TStepMap::PointAt(const QPoint &point) const
{
    for (int i = 0; i < FMapPointCount; ++i) {
        const TMapPoint &p = FMapPoints[size_t(i)];
        // The hit area is 9 x 9 pixels, a little larger than the square; where points overlap, the
        // earlier one wins.
        if (std::abs(point.x() - p.X) <= 4 && std::abs(point.y() - p.Y) <= 4)
            return i;
    }
    return -1;
}

int TStepMap::PickedIndex() const
{
    // A picked tick without a point in the current layout also gives -1, but FPickedTick stays, so
    // the pick returns with its point.
    if (FPickedTick < 0)
        return -1;
    for (int i = 0; i < FMapPointCount; ++i)
        if (FMapPoints[size_t(i)].Event->Time == FPickedTick)
            return i;
    return -1;
}

const TTrackEvent *TStepMap::PickedEvent() const
{
    const int index = PickedIndex();
    return index == -1 ? nullptr : FMapPoints[size_t(index)].Event;
}

void TStepMap::PickAt(int32_t tick)
{
    FPickedTick = tick;
    update();
}

void TStepMap::DoMouseMoved(const QPoint &point)
{
    if (FDragIndex == -1) {
        TBarControl::DoMouseMoved(point);
        return;
    }
    // The distance counts only until the drag starts; after that, moving back near the press still
    // updates the value.
    if (!FDragStarted && (point - FDragDown).manhattanLength() < QApplication::startDragDistance())
        return;
    FDragStarted = true;
    FDragPoint = point;
    FDragValue = ValueAtY(point.y());
    update();
}

void TStepMap::LeftButtonDown(const QPoint &point)
{
    // No points may mean that no layout has run yet, so one is made before the hit test.
    if (FMapPointCount == 0 && MidiData())
        CalculateBarMap();
    const int index = PointAt(point);
    if (index == -1) {
        FPickedTick = -1;
        update();
        TBarControl::LeftButtonDown(point);
        return;
    }
    const TMapPoint &picked = FMapPoints[size_t(index)];
    FPickedTick = picked.Event->Time;
    FDragIndex = index;
    FDragEvent = picked.Event;
    FDragStarted = false;
    // Starts at the point's own value, so that a drag back to it reports nothing.
    FDragValue = picked.Value;
    FDragDown = FDragPoint = point;
    update();
}

void TStepMap::LeftButtonUp(const QPoint &point)
{
    if (FDragIndex == -1) {
        TBarControl::LeftButtonUp(point);
        return;
    }
    // What the report needs is taken before the fields are cleared, so that the callback finds no
    // drag in progress.
    const bool changed = FDragStarted && FDragValue != FMapPoints[size_t(FDragIndex)].Value;
    const TTrackEvent *event = FDragEvent;
    const int value = FDragValue;
    FDragIndex = -1;
    FDragEvent = nullptr;
    FDragStarted = false;
    update();
    // One report for the whole drag, at the release.
    if (changed && OnPointValueChanged)
        OnPointValueChanged(this, event, value);
}

void TStepMap::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint point = event->position().toPoint();
    const int index = event->button() == Qt::LeftButton ? PointAt(point) : -1;
    if (index != -1 && OnEditPoint) {
        // The press before picked it; the edit reports the point as it was.
        event->accept();
        const TMapPoint picked = FMapPoints[size_t(index)];
        FPickedTick = picked.Event->Time;
        OnEditPoint(this, picked.Event, picked.Value);
        return;
    }
    if (event->button() == Qt::LeftButton && index == -1 && point.y() < RulerTop() && OnInsertPoint &&
        MidiData()) {
        // A negative tick inserts nothing, and the double click goes on to the base class.
        const int32_t tick = SnapTick(XToTick(point.x()));
        if (tick >= 0) {
            event->accept();
            OnInsertPoint(this, tick, ValueAtY(point.y()));
            // Picking by tick works even if the new event has no point until the next layout.
            PickAt(tick);
            return;
        }
    }
    TBarControl::mouseDoubleClickEvent(event);
}

void TStepMap::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Insert && OnInsertKey) {
        event->accept();
        OnInsertKey(this);
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        const int index = PickedIndex();
        if (index != -1 && OnDeletePoint) {
            const TMapPoint &point = FMapPoints[size_t(index)];
            // Dropped before the report, so that a second Delete cannot hit another event at the
            // same tick.
            FPickedTick = -1;
            event->accept();
            OnDeletePoint(this, point.Event, point.Value);
            return;
        }
    }
    TBarControl::keyPressEvent(event);
}
