// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program's data (help pages, "General Midi.qvi") lies: beside the
// program in a build folder, or in the installed data folder
// (<prefix>/share/quarvel) once installed.
#pragma once

#include <QString>

// Path of the data file or folder name: the one beside the program when it
// exists there, otherwise the one in the installed data folder.
QString DataFile(const QString &name);
