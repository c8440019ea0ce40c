// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/cmpStepMap.h"

#include "model/cmpMidiData.h"

#include <QPainter>

// Each level holds until the next point, then jumps. From start level 100, a point at (40, 80)
// gives a line at 100 up to x 40 and a vertical one to 80; the last level runs on to the right
// edge.
void DrawStepGraph(QPainter &painter, int right, int rulerTop, int startLevel, const TMapPoints &points, int count)
{
    painter.save();
    painter.setClipRect(QRect(0, 0, right, std::max(rulerTop, 0)));
    painter.setPen(QPen(Qt::black, 0));
    int x = 0;
    int level = startLevel;
    for (int i = 0; i < count; ++i) {
        const TMapPoint &point = points[size_t(i)];
        painter.drawLine(x, level, point.X, level);
        painter.drawLine(point.X, level, point.X, point.Y);
        // A 6 x 6 square: the outline covers X - 3 to X + 2.
        painter.setBrush(point.Selected ? QColor(192, 192, 192) : QColor(Qt::white));
        painter.drawRect(point.X - 3, point.Y - 3, 5, 5);
        x = point.X;
        level = point.Y;
    }
    painter.drawLine(x, level, right, level);
    painter.restore();
}

void TStepMap::CalculateBarMap()
{
    TBarControl::CalculateBarMap();
    // AddMapPoint appends, so the count must be cleared before the points are built again.
    FMapPointCount = 0;
    BuildMapPoints();
}

// False means the array is full and the caller can stop. The point keeps the event's address, not
// a copy, so it is valid only while that event stays in place.
bool TStepMap::AddMapPoint(const TTrackEvent &event, int y)
{
    if (FMapPointCount >= MaxMapPoints)
        return false;
    TMapPoint &point = FMapPoints[size_t(FMapPointCount++)];
    point.X = TickToX(event.Time);
    point.Y = y;
    point.Event = &event;
    point.Selected = SelStart() <= event.Time && event.Time < SelEnd();
    return true;
}

void TStepMap::DisplayBarMapContents(QPainter &painter)
{
    DrawStepGraph(painter, ViewRect().width(), RulerTop(), FStartLevel, FMapPoints, FMapPointCount);
}
