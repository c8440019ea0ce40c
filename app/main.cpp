// Entry point of Quarvel: the command-line modes first, otherwise the main
// window with the song named by the first argument.
#include "app/fmHelp.h"
#include "app/fmMainForm.h"
#include "app/unitApplication.h"
#include "app/unitCommandLine.h"
#include "app/unitQuitSignals.h"
#include "platform/qt/unitQtClipboard.h"

#include <QDir>

#include <iostream>
#include <memory>

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (std::optional<int> status = RunCommandLine(args, std::cout, std::cerr))
        return *status;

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
