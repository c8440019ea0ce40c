// SPDX-License-Identifier: GPL-3.0-or-later
// The keys of the program's settings store, one place for each.
#pragma once

#include <QString>

inline const QString SettingsKey = QStringLiteral("Software\\Vantrel\\Quarvel 3");
inline const QString PropertiesKey = SettingsKey + QStringLiteral("\\Properties");
inline const QString DirectoriesKey = SettingsKey + QStringLiteral("\\Directories");
inline const QString RecentFilesKey = SettingsKey + QStringLiteral("\\Recent Files");
