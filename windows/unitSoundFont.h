// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in synthesizer's soundfont as a setting of the program: the file
// is stored as "Soundfont" under the program properties; with none stored
// the synthesizer plays the General MIDI soundfont found on the machine.
//
// User-interface thread only.
#pragma once

#include <QString>

#include <optional>

// The value name of the setting under the program properties.
inline const QString SoundFontValue = QStringLiteral("Soundfont");

// "Unable to load soundfont <file name>", for a file that is refused.
QString SoundFontLoadError(const QString &path);

// The soundfont the synthesizer plays now (the stored one, or the machine's).
QString CurrentSoundFont();

// True when the file is taken for a soundfont (SF2 or SF3).
bool SoundFontLooksValid(const QString &path);

// At start-up: the stored soundfont given to the synthesizer. The message to
// show when a stored file no longer loads; the synthesizer then plays the
// machine's soundfont and the setting stays for when the file is back.
std::optional<QString> LoadSoundFontSetting();

// The synthesizer switches to path at once and, once it has, the setting
// stores it. False when the file does not load: the previous soundfont plays
// on and the setting is left as it was. A settings error propagates.
bool ChangeSoundFont(const QString &path);
