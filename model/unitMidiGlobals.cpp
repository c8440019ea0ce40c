// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitMidiGlobals.h"

uint32_t SwapLong(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// Shifts by 32 or more are undefined in C++; a denominator exponent that large
// only comes from a malformed file and scales everything to zero.
static uint32_t ShiftLeft(uint32_t x, int n) { return n >= 32 ? 0 : x << n; }
static uint32_t ShiftRight(uint32_t x, int n) { return n >= 32 ? 0 : x >> n; }

uint32_t ScaleToBeat(uint32_t x, int d)
{
    if (d > 2)
        return ShiftRight(x, d - 2);
    if (d < 2)
        return ShiftLeft(x, 2 - d);
    return x;
}

// Scaling to quarters is scaling to beats with the exponent mirrored around
// the quarter note (2): x * 2^d / 4 = x * 4 / 2^(4 - d).
uint32_t ScaleToQuarter(uint32_t x, int d) { return ScaleToBeat(x, 4 - d); }

int TempoToBpm(int msPerQuarter, int d)
{
    if (msPerQuarter < 1)
        msPerQuarter = 1;
    return int(ScaleToQuarter(uint32_t(60000 / msPerQuarter), d));
}

std::string NoteName(int note)
{
    static const char *const letters[12] = {"C", "C", "D", "D", "E", "F", "F", "G", "G", "A", "A", "B"};
    const int r = note % 12;
    std::string name = r < 0 ? "?" : letters[r];
    if (r == 1 || r == 3 || r == 6 || r == 8 || r == 10)
        name += '#';
    name += std::to_string(note / 12);
    return name;
}

std::string KeySignatureName(int sharpsFlats, bool minor, bool signs)
{
    // The keys around the circle of fifths, from seven flats to seven sharps;
    // the letter, then 'b' for a flat or '#' for a sharp.
    static const char *const majors[15] = {"Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C",
                                           "G",  "D",  "A",  "E",  "B",  "F#", "C#"};
    static const char *const minors[15] = {"Ab", "Eb", "Bb", "F", "C",  "G",  "D", "A",
                                           "E",  "B",  "F#", "C#", "G#", "D#", "A#"};
    std::string key = "?";
    if (sharpsFlats >= -7 && sharpsFlats <= 7) {
        key = (minor ? minors : majors)[sharpsFlats + 7];
        if (signs && key.size() == 2)
            key = key.substr(0, 1) + (key[1] == 'b' ? "\u266D" : "\u266F");
    }
    return key + (minor ? " Min" : " Maj");
}
