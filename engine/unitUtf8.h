// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8 checks and encoding shared by the readers of instrument files, whose
// names may come in UTF-8 or in an older 8-bit character set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// True when text is well-formed UTF-8: no overlong forms, no surrogates,
// nothing beyond U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 bytes of the code point code (at most U+10FFFF).
void AppendUtf8(std::string &out, uint32_t code);

// Windows-1252 text, as files written on the original platform hold it, in
// UTF-8; its five undefined codes stay the control characters of the same
// number.
std::string Windows1252ToUtf8(std::string_view text);
