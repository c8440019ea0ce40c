// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/cmpBevelledDisplay.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

#include <cstdlib>

namespace {

// Paints the pixels of an axis-parallel line from 'from' up to, but not
// including, 'to'. The frames are laid out in that convention (the far
// corner of each line belongs to the next one); Qt's own line drawing would
// add the end pixel.
void LineTo(QPainter &painter, QPoint from, QPoint to, const QColor &color)
{
    if (from.y() == to.y()) {
        const int length = std::abs(to.x() - from.x());
        // Going backwards, the skipped pixel is the low one, so the rectangle starts one past
        // 'to': from 5 to 2 gives start 3 and length 3, pixels 3, 4 and 5. Equal points give
        // length 0 and paint nothing.
        const int start = to.x() > from.x() ? from.x() : to.x() + 1;
        painter.fillRect(QRect(start, from.y(), length, 1), color);
    } else {
        const int length = std::abs(to.y() - from.y());
        const int start = to.y() > from.y() ? from.y() : to.y() + 1;
        painter.fillRect(QRect(from.x(), start, 1, length), color);
    }
}

} // namespace

void DrawBevel(QPainter &painter, const QPalette &palette, int x, int y, int w, int h, TBevelCut cut)
{
    QColor first;
    QColor second;
    if (cut == TBevelCut::bvLowered) {
        first = palette.color(QPalette::Dark);
        second = palette.color(QPalette::Light);
    } else if (cut == TBevelCut::bvRaised) {
        first = palette.color(QPalette::Light);
        second = palette.color(QPalette::Dark);
    } else {
        return;
    }
    // The first colour takes the left edge from y + h up to y + 1 and then the whole top row, so
    // it owns the bottom-left and top-right corners; the second colour owns the bottom-right one.
    // With w and h above 0 no pixel is painted twice.
    LineTo(painter, {x, y + h}, {x, y}, first);
    LineTo(painter, {x, y}, {x + w + 1, y}, first);
    LineTo(painter, {x + w, y + 1}, {x + w, y + h}, second);
    LineTo(painter, {x + w, y + h}, {x, y + h}, second);
}

int BevelInset(TBevelCut bevelInner, TBevelCut bevelOuter)
{
    // The inner bevel is drawn one pixel in even when there is no outer one, so it needs 2 by
    // itself. bvSpace counts as a bevel here although DrawBevel paints nothing for it.
    if (bevelInner != TBevelCut::bvNone)
        return 2;
    if (bevelOuter != TBevelCut::bvNone)
        return 1;
    return 0;
}

// Base is read once, here; a later palette change leaves FColor as it is, while the bevels take
// their colours from the palette at each drawing.
TBevelledDisplay::TBevelledDisplay(QWidget *parent)
    : QWidget(parent), FColor(palette().color(QPalette::Base))
{
    resize(100, 20);
}

void TBevelledDisplay::SetBevelInner(TBevelCut value)
{
    // The field is stored before BevelsChanged runs, so Inset() already gives the new spacing
    // there.
    if (StoreAndRepaint(FBevelInner, value))
        BevelsChanged();
}

void TBevelledDisplay::SetBevelOuter(TBevelCut value)
{
    if (StoreAndRepaint(FBevelOuter, value))
        BevelsChanged();
}

void TBevelledDisplay::SetBorderStyle(TBorderStyle value)
{
    StoreAndRepaint(FBorderStyle, value);
}

void TBevelledDisplay::SetAlignment(TAlignment value)
{
    StoreAndRepaint(FAlignment, value);
}

void TBevelledDisplay::SetColor(const QColor &value)
{
    StoreAndRepaint(FColor, value);
}

void TBevelledDisplay::DrawBevels(QPainter &painter, int x, int y, int w, int h) const
{
    DrawBevel(painter, palette(), x, y, w, h, FBevelOuter);
    DrawBevel(painter, palette(), x + 1, y + 1, w - 2, h - 2, FBevelInner);
}

int TBevelledDisplay::AlignedTextLeft(const QRect &area, const QString &text) const
{
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text);
    switch (FAlignment) {
    case TAlignment::taLeftJustify:
        break;
    case TAlignment::taRightJustify:
        // In an area with left 0 and width 100, a text 30 wide starts at 69 and leaves pixel 99
        // free; centred it starts at 35. A text wider than the area starts to the left of it.
        return area.left() + area.width() - textWidth - 1;
    case TAlignment::taCenter:
        return area.left() + (area.width() - textWidth) / 2;
    }
    return area.left() + 1;
}
