// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/unitWindowPlacement.h"

#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace WindowPlacement {

namespace {

// A null widget, or one without a screen, falls back to the primary screen. With no screen the
// result is a null rectangle, which FitInto takes as no limit.
QRect AvailableAround(const QWidget *widget)
{
    QScreen *screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The frame's extent once the window manager has framed the window; a
// guess before.
QSize FrameExtra(const QWidget *window)
{
    const QSize extra = window->frameGeometry().size() - window->geometry().size();
    return extra.width() > 0 || extra.height() > 0 ? extra : QSize(FrameWidth, FrameHeight);
}

} // namespace

QRect FitInto(QRect rect, const QRect &bounds)
{
    if (!bounds.isValid())
        return rect;
    // The size is cut first: std::clamp needs its lower limit not above its upper one, which holds
    // only once rect is no larger than bounds.
    rect.setWidth(std::min(rect.width(), bounds.width()));
    rect.setHeight(std::min(rect.height(), bounds.height()));
    // QRect::right() is left + width - 1, hence the + 1. With bounds 0 to 799 and a width of 300,
    // left may be 0 to 500, so 600 becomes 500.
    rect.moveLeft(std::clamp(rect.left(), bounds.left(), bounds.right() + 1 - rect.width()));
    rect.moveTop(std::clamp(rect.top(), bounds.top(), bounds.bottom() + 1 - rect.height()));
    return rect;
}

void FitChildWindow(QMdiArea *area, QMdiSubWindow *window)
{
    if (!area || !window || window->isMaximized() || window->isMinimized())
        return;
    const QRect fitted = FitInto(window->geometry(), area->viewport()->rect());
    if (fitted != window->geometry())
        window->setGeometry(fitted);
}

void PlaceOverArea(QWidget *window, QWidget *area)
{
    const QSize extra = FrameExtra(window);
    // The whole frame is placed, not just the contents: an unframed 300 x 200 window counts as 316
    // x 248.
    QRect frame(QPoint(), window->size() + extra);
    if (area && area->isVisible()) {
        const QRect visible(area->mapToGlobal(QPoint(0, 0)), area->size());
        frame.moveTopRight(visible.topRight());
        frame = FitInto(frame, visible);
    }
    // The screen is applied last, so it wins where the area reaches beyond it.
    frame = FitInto(frame, AvailableAround(area));
    // The window's own part lies inside its frame; the title bar is on top.
    window->resize(frame.size() - extra);
    // For a top-level window move() sets the frame's corner, while resize() excludes the frame.
    window->move(frame.topLeft());
}

void PlaceOnScreen(QWidget *window, QWidget *owner)
{
    const QRect available = AvailableAround(owner ? owner : window);
    const QSize extra = FrameExtra(window);
    QRect frame(QPoint(), window->size() + extra);
    // A hidden owner still chooses the screen, but the window is then centred on that screen.
    frame.moveCenter(owner && owner->isVisible() ? owner->frameGeometry().center() : available.center());
    frame = FitInto(frame, available);
    window->resize(frame.size() - extra);
    window->move(frame.topLeft());
}

} // namespace WindowPlacement
