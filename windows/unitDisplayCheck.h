// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the windows can be shown at all, asked before the toolkit starts:
// without a display it would end the program with a long message about
// platform plugins and reinstalling.
#pragma once

#include <optional>
#include <string>

// Nothing when a display can be opened; otherwise the one line that says
// why not and points to the command-line modes.
//
// The platforms the toolkit would try come from QT_QPA_PLATFORM (X11 and
// Wayland when it is unset). A platform other than xcb or wayland
// (offscreen, vnc, ...) needs no display. X11 is tried by connecting to
// the server DISPLAY names, as the toolkit will (libxcb, loaded here only
// for the check); Wayland by connecting to the compositor's socket
// (WAYLAND_DISPLAY, relative to XDG_RUNTIME_DIR unless absolute).
std::optional<std::string> DisplayProblem();
