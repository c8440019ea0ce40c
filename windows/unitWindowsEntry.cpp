// SPDX-License-Identifier: GPL-3.0-or-later
// The windows of the program, built as a module of their own
// (quarvel-windows.so) that the program loads only when it opens its main
// window: the command-line modes then never map Qt Widgets.
#include "platform/qt/unitQtClipboard.h"
#include "util/cmpRunOnce.h"
#include "windows/fmHelp.h"
#include "windows/fmMainForm.h"
#include "windows/unitApplication.h"
#include "windows/unitDataFolder.h"
#include "windows/unitDisplayCheck.h"
#include "windows/unitQuitSignals.h"

#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

// Runs the main window with the song named by the first argument; returns
// the program's exit status.
extern "C" __attribute__((visibility("default"))) int QuarvelWindowsMain(int argc, char **argv)
{
    if (const std::optional<std::string> problem = DisplayProblem()) {
        std::cerr << *problem << "\n";
        return 1;
    }
    TQuarvelApplication app(argc, argv);

    // One instance per user, display and settings folder: a later start
    // hands its command line to the running one and ends. One that finds
    // the socket served by another user runs on its own, unguarded.
    TRunOnce runOnce;
    if (!runOnce.Start()) {
        if (runOnce.HandOver(TRunOnce::AbsoluteArguments(QCoreApplication::arguments())))
            return 0;
        if (runOnce.PeerTrusted()) {
            std::cerr << "quarvel: another instance is running but did not accept the command line\n";
            return 1;
        }
    }

    // Asked to stop from outside: leave every event loop; the main window
    // then goes as on any exit, releasing the notes and resetting the devices.
    // The end of the session (SIGTERM, SIGHUP) asks no questions, so unsaved
    // changes go to their recovery file first, to be offered at the next start.
    TQuitSignals quitSignals([](int signal) {
        if (signal != SIGINT && MainForm)
            MainForm->WriteRecoveryNow();
        QCoreApplication::exit(0);
    });
    THelpForm::SetHelpFolder(DataFile(QStringLiteral("help")));
    TQtClipboard clipboard;
    SetClipboard(&clipboard);

    // Qt has taken its own options (-style, ...) out of argv by now.
    QStringList params = QCoreApplication::arguments();
    params.removeFirst();
    int status = 0;
    {
        auto mainForm = std::make_unique<TMainForm>(params);
        runOnce.SetOwnerWindow(mainForm.get());
        runOnce.SetOnOtherInstance([form = mainForm.get()](TRunOnce *, uint32_t count, const QStringList &paramStr) {
            form->RunOnce1OtherInstance(count, paramStr);
        });
        mainForm->show();
        status = app.exec();
        runOnce.SetOnOtherInstance({});
    }
    SetClipboard(nullptr);
    return status;
}
