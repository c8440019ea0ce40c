// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/cmpTimerSpeedButton.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace {

constexpr int FirstRepeatDelay = 400;   // ms from the press to the first repeat
constexpr int RepeatInterval = 100;     // ms between later repeats

} // namespace

TTimerSpeedButton::TTimerSpeedButton(QWidget *parent) : QToolButton(parent)
{
    setAutoRaise(true);
    resize(23, 22);
}

void TTimerSpeedButton::SetTimeBtnState(TTimeBtnState value)
{
    if (value == FTimeBtnState)
        return;
    FTimeBtnState = value;
    update();
}

QRect TTimerSpeedButton::FocusRect() const
{
    QRect frame(3, 3, width() - 6, height() - 6);
    if (isDown())
        frame.translate(1, 1);
    return frame;
}

void TTimerSpeedButton::mousePressEvent(QMouseEvent *event)
{
    QToolButton::mousePressEvent(event);
    // Only a left press that put the button down holds it; tool buttons
    // answer no other button.
    if (event->button() != Qt::LeftButton || !isDown())
        return;
    FHeld = true;
    if (!FTimeBtnState.testFlag(tbAllowTimer))
        return;
    if (!FRepeatTimer) {
        FRepeatTimer = new QTimer(this);
        connect(FRepeatTimer, &QTimer::timeout, this, &TTimerSpeedButton::RepeatTimerTimer);
    }
    FRepeatTimer->start(FirstRepeatDelay);
}

void TTimerSpeedButton::mouseReleaseEvent(QMouseEvent *event)
{
    // The release click may fail; the repeats end with the release anyway.
    try {
        QToolButton::mouseReleaseEvent(event);
    } catch (...) {
        StopRepeating();
        throw;
    }
    StopRepeating();
}

void TTimerSpeedButton::StopRepeating()
{
    FHeld = false;
    if (FRepeatTimer)
        FRepeatTimer->stop();
}

// The press lost its hold when a modal window or a popup took the mouse.
bool TTimerSpeedButton::HasMouseCapture() const
{
    if (!FHeld || QApplication::activePopupWidget())
        return false;
    const QWidget *modal = QApplication::activeModalWidget();
    return !modal || modal == window();
}

void TTimerSpeedButton::RepeatTimerTimer()
{
    FRepeatTimer->setInterval(RepeatInterval);
    if (!isDown() || !HasMouseCapture())
        return;
    try {
        emit clicked(isChecked());
    } catch (...) {
        FRepeatTimer->stop();
        throw;
    }
}

void TTimerSpeedButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    // A disabled button gets no release; the repeats must not outlive it.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        StopRepeating();
}

void TTimerSpeedButton::hideEvent(QHideEvent *event)
{
    QToolButton::hideEvent(event);
    StopRepeating();
}

void TTimerSpeedButton::paintEvent(QPaintEvent *event)
{
    QToolButton::paintEvent(event);
    if (!FTimeBtnState.testFlag(tbFocusRect))
        return;
    // Styles draw their focus frames only after keyboard navigation; this
    // frame is part of the face, so it is drawn here, dotted, every other
    // pixel along the edge.
    const QRect frame = FocusRect();
    if (frame.width() <= 0 || frame.height() <= 0)
        return;
    QPainter painter(this);
    const QColor color = palette().color(QPalette::ButtonText);
    int step = 0;
    const auto dot = [&](int x, int y) {
        if (step++ % 2 == 0)
            painter.fillRect(x, y, 1, 1, color);
    };
    for (int x = frame.left(); x < frame.right(); ++x)
        dot(x, frame.top());
    for (int y = frame.top(); y < frame.bottom(); ++y)
        dot(frame.right(), y);
    for (int x = frame.right(); x > frame.left(); --x)
        dot(x, frame.bottom());
    for (int y = frame.bottom(); y > frame.top(); --y)
        dot(frame.left(), y);
}
