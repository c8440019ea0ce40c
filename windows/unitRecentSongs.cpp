// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/unitRecentSongs.h"
#include "windows/unitSettingsKeys.h"

#include "util/Reg.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace {


// Keeps the list in memory and mirrors it to numbered settings values, index 0 being "File1".
// Paths are normalized before they are stored or compared, so that different spellings of one path
// match. Load must run before Add, whose Save would otherwise overwrite the stored list.
QString ValueName(int index)
{
    return QStringLiteral("File%1").arg(index + 1);
}

QString Normalized(const QString &path)
{
    // Works on the text alone: "/a/./b/../c.mid" becomes "/a/c.mid", and symbolic links are not
    // resolved.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

void TRecentSongs::Load()
{
    FFiles.clear();
    try {
        TReg key(TRegRoot::CurrentUser, RecentFilesKey, false);
        for (int i = 0; i < MaxCount; ++i) {
            const QString path = key.ReadString(ValueName(i), QString());
            if (!path.isEmpty() && !FFiles.contains(Normalized(path)))
                FFiles.append(Normalized(path));
        }
    } catch (const std::exception &) {
        // No key yet: no song has been opened.
    }
}

void TRecentSongs::Add(const QString &path)
{
    // A new string, so path may even refer to an entry of the list being changed.
    const QString file = Normalized(path);
    FFiles.removeAll(file);
    FFiles.prepend(file);
    while (FFiles.size() > MaxCount)
        FFiles.removeLast();
    Save();
}

void TRecentSongs::Remove(const QString &path)
{
    if (FFiles.removeAll(Normalized(path)) > 0)
        Save();
}

QString TRecentSongs::Caption(int index) const
{
    const QString &path = FFiles.at(index);
    QString shown = QFileInfo(path).fileName();
    for (int i = 0; i < FFiles.size(); ++i)
        if (i != index && QFileInfo(FFiles[i]).fileName() == shown) {
            shown = QDir::toNativeSeparators(path);
            break;
        }
    // Done before the caption's own ampersand is added, which must stay single to mark the digit
    // as the mnemonic.
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // The name goes in last, so a "%1" inside it is not replaced.
    return QStringLiteral("&%1 %2").arg(index + 1).arg(shown);
}

void TRecentSongs::Save() const
{
    try {
        TReg key(TRegRoot::CurrentUser, RecentFilesKey, true);
        for (int i = 0; i < MaxCount; ++i) {
            if (i < FFiles.size())
                key.WriteString(ValueName(i), FFiles[i]);
            else if (!key.ReadString(ValueName(i), QString()).isEmpty())
                key.DeleteValue(ValueName(i));
        }
    } catch (const std::exception &) {
        // The list lives on in this window; the settings problem is told
        // where the program's own settings are written.
    }
}
