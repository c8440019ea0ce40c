// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/cmpPosDisplay.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace {

// First repeat delay, its shrink per repeat and the fastest rate, in ms.
constexpr int FirstRepeatInterval = 300;
constexpr int RepeatIntervalStep = 100;
constexpr int FastestRepeatInterval = 50;
// The smallest font a long number is shrunk to.
constexpr int SmallestPixelSize = 5;

} // namespace

TPosDisplay::TPosDisplay(QWidget *parent)
    : TBevelledDisplay(parent),
      FBackgroundColor(palette().color(QPalette::Button)),
      FBoxRepeatTimer(new QTimer(this))
{
    setMouseTracking(true);   // hovering over a box changes the cursor
    connect(FBoxRepeatTimer, &QTimer::timeout, this, &TPosDisplay::BoxRepeatTimerTimer);
    CalcLayout();
}

QCursor TPosDisplay::PositionCursor()
{
    return QCursor(Qt::PointingHandCursor);
}

void TPosDisplay::SetBar(int value)
{
    StoreAndRepaint(FBar, value);
}

void TPosDisplay::SetBeat(int value)
{
    StoreAndRepaint(FBeat, value);
}

void TPosDisplay::SetTick(int value)
{
    StoreAndRepaint(FTick, value);
}

void TPosDisplay::SetSpacing(int value)
{
    if (StoreAndRepaint(FSpacing, value))
        CalcLayout();
}

void TPosDisplay::SetBackgroundColor(const QColor &value)
{
    StoreAndRepaint(FBackgroundColor, value);
}

QString TPosDisplay::BoxText(int box) const
{
    switch (box) {
    case 0:
        return QString::number(FBar + 1);
    case 1:
        return QString::number(FBeat + 1);
    default:
        return QString::number(FTick);
    }
}

QFont TPosDisplay::BoxFont(int box) const
{
    QFont boxFont = font();
    const QString text = BoxText(box);
    // One pixel of room on each side, as the left-aligned text has.
    const int room = FBoxRects.at(box).width() - 2;
    int size = QFontInfo(boxFont).pixelSize();
    while (size > SmallestPixelSize && QFontMetrics(boxFont).horizontalAdvance(text) > room)
        boxFont.setPixelSize(--size);
    return boxFont;
}

int TPosDisplay::BoxTextLeft(int box) const
{
    const QFont boxFont = BoxFont(box);
    if (boxFont == font())
        return AlignedTextLeft(FBoxRects.at(box), BoxText(box));
    // A number that needed a smaller font fills its box: centred whatever
    // the alignment, so that neither end touches the frame.
    const QRect &area = FBoxRects.at(box);
    return area.left() + (area.width() - QFontMetrics(boxFont).horizontalAdvance(BoxText(box))) / 2;
}

// The boxes share the width equally after the spacing; each box's frame is
// one pixel narrower than its share, and the area inside the bevels is what
// is filled and hit-tested. Rectangles use the far edge as the outside.
void TPosDisplay::CalcLayout()
{
    const int inset = Inset();
    FFrameWidth = (width() - 2 * FSpacing) / 3 - 1;
    FFrameHeight = height() - 1;
    FBoxWidth = FFrameWidth - 2 * inset + 1;
    FBoxHeight = FFrameHeight - 2 * inset + 1;

    int left = inset;
    for (QRect &box : FBoxRects) {
        box = QRect(left, inset, FBoxWidth, FBoxHeight);
        left = box.left() + box.width() + FSpacing + 2 * inset;
    }
    FTextTop = (FBoxHeight - QFontMetrics(font()).height()) / 2 + FBoxRects[0].top() + 1;
}

// The layout is kept current by construction, resizing, font and property
// changes, so painting only draws.
void TPosDisplay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.fillRect(rect(), Color());
    for (int k = 0; k < 3; ++k)
        DrawBevels(painter, k * (FFrameWidth + FSpacing + 1), 0, FFrameWidth, FFrameHeight);

    const QFontMetrics metrics(font());
    painter.setPen(palette().color(QPalette::WindowText));
    for (int k = 0; k < 3; ++k) {
        if (FBoxRects[k].isValid())
            painter.fillRect(FBoxRects[k], FBackgroundColor);
        const QFont boxFont = BoxFont(k);
        if (boxFont == font()) {
            painter.drawText(BoxTextLeft(k), FTextTop - 1 + metrics.ascent(), BoxText(k));
            continue;
        }
        // The smaller figures sit on the same middle line as the others.
        const QFontMetrics small(boxFont);
        const int middle = FTextTop - 1 + metrics.height() / 2;
        painter.setFont(boxFont);
        painter.drawText(BoxTextLeft(k), middle - small.height() / 2 + small.ascent(), BoxText(k));
        painter.setFont(font());
    }
}

void TPosDisplay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    CalcLayout();
}

void TPosDisplay::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        CalcLayout();
    // A disabled control gets no release; the repeats must not outlive it.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        FBoxRepeatTimer->stop();
}

void TPosDisplay::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    FBoxRepeatTimer->stop();
}

void TPosDisplay::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    UpdateHover(QPoint(-1, -1));
}

void TPosDisplay::mouseMoveEvent(QMouseEvent *event)
{
    UpdateHover(event->position().toPoint());
}

void TPosDisplay::UpdateHover(QPoint pos)
{
    FHoverBox = -1;
    for (int k = 0; k < 3; ++k) {
        if (!FBoxRects[k].contains(pos))
            continue;
        if (!FCursorSaved) {
            FSavedHadCursor = testAttribute(Qt::WA_SetCursor);
            FSavedCursor = cursor();
            FCursorSaved = true;
            setCursor(PositionCursor());
        }
        FHoverBox = k;
    }
    if (FHoverBox == -1) {
        RestoreCursor();
        FBoxRepeatTimer->stop();
    }
}

void TPosDisplay::RestoreCursor()
{
    if (!FCursorSaved)
        return;
    if (FSavedHadCursor)
        setCursor(FSavedCursor);
    else
        unsetCursor();
    FCursorSaved = false;
}

void TPosDisplay::mousePressEvent(QMouseEvent *event)
{
    // A press can arrive without a move to its point first (a touch, a
    // synthesised click); it acts on the box it lands on.
    UpdateHover(event->position().toPoint());
    if (FHoverBox == -1 || !FOnBoxClicked)
        return;
    FPressedButton = event->button();
    FPressedShift = event->modifiers();
    FBoxRepeatTimer->start(FirstRepeatInterval);
    BoxClicked(FPressedButton, FPressedShift, FHoverBox);
}

void TPosDisplay::mouseReleaseEvent(QMouseEvent *)
{
    FBoxRepeatTimer->stop();
}

void TPosDisplay::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (FOnDblClick)
        FOnDblClick(this);
    // The second press of a double click still steps the box.
    mousePressEvent(event);
}

void TPosDisplay::BoxRepeatTimerTimer()
{
    BoxClicked(FPressedButton, FPressedShift, FHoverBox);
    FBoxRepeatTimer->setInterval(
        std::max(FBoxRepeatTimer->interval() - RepeatIntervalStep, FastestRepeatInterval));
}

// A failing handler stops the repeats: its error is shown in a message box,
// which takes the release, and the clicks would otherwise go on behind it.
void TPosDisplay::BoxClicked(Qt::MouseButton button, Qt::KeyboardModifiers shift, int box)
{
    if (!FOnBoxClicked)
        return;
    try {
        FOnBoxClicked(this, button, shift, box);
    } catch (...) {
        FBoxRepeatTimer->stop();
        throw;
    }
}
