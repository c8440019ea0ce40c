// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program finds the modules it loads on demand (the windows, the
// ALSA sequencer's devices): beside itself in the build tree, in its own
// library folder once installed.
#pragma once

#include <string>

// The folder of the running program ("." when it cannot be told).
std::string ProgramFolder();

// The path to load the module file (e.g. "quarvel-alsa.so") from.
std::string ProgramModulePath(const std::string &file);
