// The main window on the desktop: songs handed over by later starts of the
// program, the saved window place and the about box.
#include "app/fmMainForm.h"

#include "app/unitApplication.h"
#include "app/unitDialogs.h"
#include "util/cmpPersistentPosition.h"
#include "util/fmAboutBox.h"

#include <QAction>

void TMainForm::RunOnce1OtherInstance(uint32_t paramCount, const QStringList &paramStr)
{
    if (paramCount == 0 || paramStr.size() < 2)
        return;
    const QString &song = paramStr[1];
    try {
        if (CloseSong())
            OpenSong(song);
    } catch (...) {
        // No new song follows: the song stays closed, as after a failed open.
        MessageDlg(this, {QMessageBox::Warning, QStringLiteral("Unable to open ") + song, {}, QMessageBox::Ok,
                          QMessageBox::Ok});
    }
}

void TMainForm::CreateDesktopParts()
{
    // The main window is being created: the saved place applies at once,
    // before the window is first shown.
    PersistentPosition1 = new TPersistentPosition(this, true);
    PersistentPosition1->setObjectName(QStringLiteral("PersistentPosition1"));
    connect(HelpAbout, &QAction::triggered, this, [this] { RunGuarded([this] { HelpAboutClick(); }); });
}

void TMainForm::HelpAboutClick()
{
    TfmStdAboutBox box(this);
    box.exec();
}

void TMainForm::SaveDesktopState()
{
    PersistentPosition1->Save();
}
