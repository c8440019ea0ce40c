// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/unitDataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifndef QUARVEL_DATA_FROM_BIN
#define QUARVEL_DATA_FROM_BIN "../share/quarvel"
#endif

QString DataFile(const QString &name)
{
    const QDir programFolder(QCoreApplication::applicationDirPath());
    const QString beside = programFolder.filePath(name);
    if (QFileInfo::exists(beside))
        return beside;
    // With the program in /usr/bin, "help" gives /usr/bin/../share/quarvel/help, cleaned to
    // /usr/share/quarvel/help. Existence is not checked here, so callers must handle a missing
    // file.
    return QDir::cleanPath(programFolder.filePath(QStringLiteral(QUARVEL_DATA_FROM_BIN "/") + name));
}
