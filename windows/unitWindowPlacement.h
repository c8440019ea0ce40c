// SPDX-License-Identifier: GPL-3.0-or-later
// Where windows open: child windows inside the main window's window area,
// tool windows over that area (never over the menu bar), and free windows
// on the screen that shows them, with room for the frame the window manager
// adds.
//
// User-interface thread only.
#pragma once

#include <QRect>

class QMdiArea;
class QMdiSubWindow;
class QWidget;

namespace WindowPlacement {

// Room taken by a top-level window's title bar and borders, for a window
// that has not been framed yet.
constexpr int FrameWidth = 16;
constexpr int FrameHeight = 48;

// rect moved (and, if it must, shrunk) so that it lies within bounds.
QRect FitInto(QRect rect, const QRect &bounds);

// A shown child window that is neither maximised nor minimised is moved
// and, where it is larger, shrunk so that it lies inside the area's visible
// part.
void FitChildWindow(QMdiArea *area, QMdiSubWindow *window);

// A top-level tool window (not yet shown) opens at the top right of area's
// visible part, its frame included, within the screen.
void PlaceOverArea(QWidget *window, QWidget *area);

// A top-level window (not yet shown) opens centred on owner's window, or on
// the screen without one, its frame within the screen's available part.
void PlaceOnScreen(QWidget *window, QWidget *owner);

} // namespace WindowPlacement
