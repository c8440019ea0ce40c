// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the default instrument file "General Midi.qvi" with the program's own
// instrument writer, so that the shipped file and the program always agree.
// Usage: makeGeneralMidi <output file>
#include "engine/unitGeneralMidi.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s <output file>\n", argv[0]);
        return 2;
    }
    try {
        MakeGeneralMidiInstrument()->SaveToFile(argv[1]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
