// The windows of the program, built as a module of their own
// (quarvel-windows.so) that the program loads only when it opens its main
// window: the command-line modes then never map Qt Widgets.
#include "app/fmHelp.h"
#include "app/fmMainForm.h"
#include "app/unitApplication.h"
#include "app/unitQuitSignals.h"
#include "platform/qt/unitQtClipboard.h"

#include <QDir>

#include <memory>

// Runs the main window with the song named by the first argument; returns
// the program's exit status.
extern "C" __attribute__((visibility("default"))) int QuarvelWindowsMain(int argc, char **argv)
{
    TQuarvelApplication app(argc, argv);
    // Asked to stop from outside: leave every event loop; the main window
    // then goes as on any exit, releasing the notes and resetting the devices.
    TQuitSignals quitSignals([](int) { QCoreApplication::exit(0); });
    THelpForm::SetHelpFolder(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("help")));
    TQtClipboard clipboard;
    SetClipboard(&clipboard);

    // Qt has taken its own options (-style, ...) out of argv by now.
    QStringList params = QCoreApplication::arguments();
    params.removeFirst();
    int status = 0;
    {
        auto mainForm = std::make_unique<TMainForm>(params);
        mainForm->show();
        status = app.exec();
    }
    SetClipboard(nullptr);
    return status;
}
