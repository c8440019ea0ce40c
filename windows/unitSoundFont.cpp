// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/unitSoundFont.h"
#include "windows/unitSettingsKeys.h"

#include "platform/unitSoftSynth.h"
#include "util/Reg.h"

#include <QFile>
#include <QFileInfo>

namespace {


// Paths to the synthesizer pass through here in the encoding Qt uses for file names;
// CurrentSoundFont reverses it with decodeName.
std::string LocalPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

QString SoundFontLoadError(const QString &path)
{
    return QStringLiteral("Unable to load soundfont %1").arg(QFileInfo(path).fileName());
}

QString CurrentSoundFont()
{
    return QFile::decodeName(QByteArray::fromStdString(SoftSynthSoundFont()));
}

bool SoundFontLooksValid(const QString &path)
{
    return IsSoundFont(LocalPath(path));
}

std::optional<QString> LoadSoundFontSetting()
{
    TReg properties(TRegRoot::CurrentUser, PropertiesKey, true);
    const QString stored = properties.ReadString(SoundFontValue, QString());
    // With nothing stored the test stops early and the synthesizer is not called. A refused file
    // falls through to the message, and the stored value is not touched.
    if (stored.isEmpty() || SetSoftSynthSoundFont(LocalPath(stored)))
        return std::nullopt;
    return SoundFontLoadError(stored);
}

bool ChangeSoundFont(const QString &path)
{
    if (!SetSoftSynthSoundFont(LocalPath(path)))
        return false;
    // The store is opened only after the synthesizer has accepted the file, so a refused path
    // never replaces the stored one.
    TReg properties(TRegRoot::CurrentUser, PropertiesKey, true);
    properties.WriteString(SoundFontValue, path);
    return true;
}
