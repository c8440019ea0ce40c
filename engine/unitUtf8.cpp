// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unitUtf8.h"

// Encodes, checks and converts text one code point at a time; the Windows-1252 conversion builds
// its output through the encoder here. The encoder picks one to four bytes by the size of code and
// does not check its range: 0xE9 becomes C3 A9.
void AppendUtf8(std::string &out, uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

bool IsValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        auto c = uint8_t(text[i]);
        int extra;
        uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            // A stray continuation byte, C0 or C1 (which could only start overlong forms), or a
            // lead above F4.
            return false;
        }
        // The last byte needed is at i + extra: E2 82 alone gives 0 + 2 >= 2 and is refused as cut
        // short.
        if (i + extra >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            auto cc = uint8_t(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            code = code << 6 | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        static constexpr uint32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below 0x800, ED A0
        // 80 to 0xD800, and F4 90 80 80 to 0x110000.
        if (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string Windows1252ToUtf8(std::string_view text)
{
    // 0x80 to 0x9F; 0 marks the five codes that Windows-1252 leaves undefined,
    // which are kept as the control characters of the same number.
    static constexpr uint16_t high[32] = {
        0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
        0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
    std::string out;
    // Only an estimate: 0x80 becomes U+20AC, which takes three bytes, and the string grows if
    // needed.
    out.reserve(text.size() * 2);
    for (char ch : text) {
        auto c = uint8_t(ch);
        uint32_t code = c;
        // Other bytes already equal their code point; an undefined one such as 0x81 stays U+0081,
        // written as C2 81.
        if (c >= 0x80 && c <= 0x9F && high[c - 0x80] != 0)
            code = high[c - 0x80];
        AppendUtf8(out, code);
    }
    return out;
}
