/*
 * Shows a time in milliseconds as text inside up to two bevel frames. SetTime splits the value
 * into fields once and DisplayText formats them, so painting does no arithmetic on the time. The
 * setters return early on an unchanged value, else they store it and call update(), which leaves
 * the drawing to a later paintEvent. TextArea derives the text rectangle from BevelInset, and
 * TextLeft aligns the text in it, both from the current size, font and bevels, so nothing about
 * the layout is cached.
 */
#include "views/cmpTimeDisplay.h"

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
        // fillRect needs the smaller coordinate, and 'to' must stay unpainted. Going left from x =
        // 5 to x = 2 therefore starts at 3 and fills 3, 4 and 5. Equal points give length 0 and
        // paint nothing.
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
    // The four lines meet without overlapping. The first stops below the top left corner, which
    // the second paints; the second runs to x + w + 1 so that it includes the top right corner,
    // and the third starts one pixel lower. The bottom left corner keeps the first colour.
    LineTo(painter, {x, y + h}, {x, y}, first);
    LineTo(painter, {x, y}, {x + w + 1, y}, first);
    LineTo(painter, {x + w, y + 1}, {x + w, y + h}, second);
    LineTo(painter, {x + w, y + h}, {x, y + h}, second);
}

int BevelInset(TBevelCut bevelInner, TBevelCut bevelOuter)
{
    if (bevelInner != TBevelCut::bvNone)
        return 2;
    if (bevelOuter != TBevelCut::bvNone)
        return 1;
    return 0;
}

TTimeDisplay::TTimeDisplay(QWidget *parent)
    : QWidget(parent), FColor(palette().color(QPalette::Base))
{
    resize(100, 20);
}

void TTimeDisplay::SetTime(int time)
{
    if (time == FTime)
        return;
    FTime = time;
    // 187450 ms gives 45 hundredths, 7 seconds, 3 minutes and 0 hours, shown as 00:03:07.45. Hours
    // are not wrapped. Division truncates toward zero, so in a negative time each nonzero field is
    // negative.
    FCS = (time % 1000) / 10;
    FSecs = (time / 1000) % 60;
    FMins = (time / 60000) % 60;
    FHours = time / 3600000;
    update();
}

void TTimeDisplay::SetBevelInner(TBevelCut value)
{
    if (value == FBevelInner)
        return;
    FBevelInner = value;
    update();
}

void TTimeDisplay::SetBevelOuter(TBevelCut value)
{
    if (value == FBevelOuter)
        return;
    FBevelOuter = value;
    update();
}

void TTimeDisplay::SetBorderStyle(TBorderStyle value)
{
    if (value == FBorderStyle)
        return;
    FBorderStyle = value;
    update();
}

void TTimeDisplay::SetAlignment(TAlignment value)
{
    if (value == FAlignment)
        return;
    FAlignment = value;
    update();
}

void TTimeDisplay::SetColor(const QColor &value)
{
    if (value == FColor)
        return;
    FColor = value;
    update();
}

QString TTimeDisplay::DisplayText() const
{
    return QString::asprintf("%02d:%02d:%02d.%02d", FHours, FMins, FSecs, FCS);
}

QRect TTimeDisplay::TextArea() const
{
    const int inset = BevelInset(FBevelInner, FBevelOuter);
    // This QRect constructor takes the last pixel inside, hence the - 1. A 100 x 20 display with
    // inset 2 yields x from 2 to 95 and y from 2 to 15.
    return QRect(QPoint(inset, inset), QPoint(width() - 2 * inset - 1, height() - 2 * inset - 1));
}

int TTimeDisplay::TextLeft() const
{
    const QRect area = TextArea();
    const int textWidth = QFontMetrics(font()).horizontalAdvance(DisplayText());
    // One past the last pixel, unlike QRect::right(). With no bevels, width 100 and a text 60
    // wide, the text starts at 1 (left), 39 (right) or 20 (centre).
    const int right = area.left() + area.width();
    switch (FAlignment) {
    case TAlignment::taLeftJustify:
        break;
    case TAlignment::taRightJustify:
        return right - textWidth - 1;
    case TAlignment::taCenter:
        return area.left() + (right - area.left() - textWidth) / 2;
    }
    return area.left() + 1;
}

void TTimeDisplay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    // The whole face first: the frames leave gaps that show the colour.
    painter.fillRect(rect(), FColor);
    DrawBevel(painter, palette(), 0, 0, width() - 1, height() - 1, FBevelOuter);
    DrawBevel(painter, palette(), 1, 1, width() - 3, height() - 3, FBevelInner);

    const QRect area = TextArea();
    if (area.isValid())
        painter.fillRect(area, FColor);
    const QFontMetrics metrics(font());
    painter.setPen(palette().color(QPalette::WindowText));
    // drawText takes the baseline, so the ascent is added to the top margin of 1 pixel.
    painter.drawText(TextLeft(), 1 + metrics.ascent(), DisplayText());
}
