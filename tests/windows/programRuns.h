// SPDX-License-Identifier: GPL-3.0-or-later
// Starting the program as a user would where no graphical display answers:
// the tests of the display check, of the installed program and of a machine
// without any display share how the process is set up and read.
#pragma once

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace AppTest {

// An X display number no server of this machine uses: neither its socket
// nor its lock file exists. Looked for well above the numbers the tests' own
// virtual X servers take (they take the lowest free one), so that a server
// starting in a test beside this one does not come up on it.
inline QString FreeXDisplay()
{
    for (int number = 599; number < 1000; ++number)
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)) &&
            !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            return QStringLiteral(":%1").arg(number);
    return {};
}

struct TProgramRun
{
    bool Finished = false;
    QProcess::ExitStatus Status = QProcess::CrashExit;
    int ExitCode = -1;
    QString Error;  // what it wrote to standard error
    QByteArray Output;
};

// Runs program without arguments, with DISPLAY set to display (unset when
// empty), no Wayland display, no platform chosen, and fresh runtime and
// settings folders; waits up to ten seconds for it to end.
inline TProgramRun RunForWindows(const QString &program, const QString &display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    QTemporaryDir runtime, config;
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, {});
    TProgramRun run;
    run.Finished = process.waitForFinished(10000);
    if (!run.Finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.Status = process.exitStatus();
    run.ExitCode = process.exitCode();
    run.Error = QString::fromLocal8Bit(process.readAllStandardError());
    run.Output = process.readAllStandardOutput();
    return run;
}

} // namespace AppTest
