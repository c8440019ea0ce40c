// SPDX-License-Identifier: GPL-3.0-or-later
// The songs opened or saved last, most recent first, as the File menu lists
// them. Kept in the settings store under
//     "Software\Vantrel\Quarvel 3\Recent Files"
// as the string values "File1" (the most recent) to "File4".
//
// User-interface thread only.
#pragma once

#include <QString>
#include <QStringList>

class TRecentSongs
{
public:
    static constexpr int MaxCount = 4;

    // Reads the list from the settings store; empty and duplicate entries
    // are dropped. Reading never fails: a missing key is an empty list.
    void Load();
    // Puts the song first (absolute path), removing an earlier entry for the
    // same file and the oldest entry beyond MaxCount; writes the list.
    void Add(const QString &path);
    // Takes the song out of the list and writes the list.
    void Remove(const QString &path);
    // Absolute paths, most recent first; at most MaxCount.
    const QStringList &Files() const { return FFiles; }

    // The menu caption of entry index (0-based): "&1 song.mid". Two entries
    // with the same file name show their full paths so that they can be
    // told apart; ampersands in names are shown as such.
    QString Caption(int index) const;

private:
    // Best effort: a settings store that cannot be written costs the list,
    // never the song being opened or saved.
    void Save() const;

    QStringList FFiles;
};
