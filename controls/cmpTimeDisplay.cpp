// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/cmpTimeDisplay.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>

// Splits a time in milliseconds into its fields once, when it is set, and paints them as text over
// a filled, bevelled face.
TTimeDisplay::TTimeDisplay(QWidget *parent)
    : TBevelledDisplay(parent)
{
}

void TTimeDisplay::SetTime(int time)
{
    if (time == FTime)
        return;
    FTime = time;
    // Divisions cut off rather than round: 187459 ms gives 45 hundredths, 7 seconds, 3 minutes and
    // 0 hours. Hours do not wrap, so the text widens from 100 hours on.
    FCS = (time % 1000) / 10;
    FSecs = (time / 1000) % 60;
    FMins = (time / 60000) % 60;
    FHours = time / 3600000;
    update();
}

QString TTimeDisplay::DisplayText() const
{
    return QString::asprintf("%02d:%02d:%02d.%02d", FHours, FMins, FSecs, FCS);
}

QRect TTimeDisplay::TextArea() const
{
    const int inset = Inset();
    // Both corners belong to the rectangle: at width 100 and inset 2 it covers x 2 to 95.
    return QRect(QPoint(inset, inset), QPoint(width() - 2 * inset - 1, height() - 2 * inset - 1));
}

int TTimeDisplay::TextLeft() const
{
    return AlignedTextLeft(TextArea(), DisplayText());
}

void TTimeDisplay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    // The whole face first: the frames leave gaps that show the colour.
    painter.fillRect(rect(), Color());
    DrawBevels(painter, 0, 0, width() - 1, height() - 1);

    const QRect area = TextArea();
    if (area.isValid())
        painter.fillRect(area, Color());
    const QFontMetrics metrics(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(TextLeft(), 1 + metrics.ascent(), DisplayText());
}
