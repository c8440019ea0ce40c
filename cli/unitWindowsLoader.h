// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the windows module (quarvel-windows.so, beside the program) and runs
// the main window. The command-line modes do without it, so they start
// without mapping Qt Widgets.
#pragma once

// Returns the program's exit status; 1 after printing why the module could
// not be loaded.
int RunWindows(int argc, char **argv);
