// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of the window tests: one QApplication for the whole run, then
// GoogleTest. The tests drive real widgets with QTest under the offscreen
// platform plugin.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QUARVEL_MIDI", "virtual");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
