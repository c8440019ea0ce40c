// Entry point of Quarvel: the command-line modes first, otherwise the main
// window with the song named by the first argument.
#include "app/fmHelp.h"
#include "app/fmMainForm.h"
#include "app/unitApplication.h"
#include "app/unitCommandLine.h"
#include "app/unitDataFolder.h"
#include "app/unitDisplayCheck.h"
#include "platform/qt/unitQtClipboard.h"
#include "util/cmpRunOnce.h"

#include <QDir>

#include <iostream>
#include <memory>

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (std::optional<int> status = RunCommandLine(args, std::cout, std::cerr))
        return *status;

    if (!DisplayAvailable()) {
        std::cerr << NoDisplayMessage() << "\n";
        return 1;
    }
    TQuarvelApplication app(argc, argv);

    // One instance per user: a later start hands its command line to the
    // running one and ends.
    TRunOnce runOnce;
    if (!runOnce.Start()) {
        if (runOnce.HandOver(TRunOnce::AbsoluteArguments(QCoreApplication::arguments())))
            return 0;
        std::cerr << "quarvel: another instance is running but did not accept the command line\n";
        return 1;
    }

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
