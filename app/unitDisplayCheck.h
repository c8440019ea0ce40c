// Whether the windows can be shown at all, asked before the toolkit starts:
// without a display it would end the program with a long message about
// platform plugins and reinstalling.
#pragma once

#include <string>

// False when the toolkit would look for an X11 or Wayland display and the
// environment names neither (DISPLAY, WAYLAND_DISPLAY). A platform chosen
// through QT_QPA_PLATFORM other than xcb or wayland (offscreen, vnc, ...)
// needs no display.
bool DisplayAvailable();

// The one line said when no display can be opened.
std::string NoDisplayMessage();
