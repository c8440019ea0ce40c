// SPDX-License-Identifier: GPL-3.0-or-later
// The ALSA library prints its own error messages to stderr (for instance a
// missing sound card while the synthesizer looks for an audio output). The
// program has no log and reports failures itself, so those prints are
// switched off for the whole process.
#pragma once

// Installs a silent error handler in the ALSA library, once per process.
void QuietAlsaLibrary();
