// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on the desktop: songs handed over by later starts of the
// program, songs dropped from the file manager, the recent songs of the File
// menu, the saved window place and the about box.
#include "windows/fmMainForm.h"

#include "util/cmpPersistentPosition.h"
#include "util/fmAboutBox.h"
#include "windows/unitApplication.h"
#include "windows/unitDialogs.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <utility>

void TMainForm::RunOnce1OtherInstance(uint32_t paramCount, const QStringList &paramStr)
{
    if (paramCount == 0 || paramStr.size() < 2)
        return;
    // Of several songs handed over while the window could not take them,
    // the last one counts: each would replace the one before.
    FHandedOverSong = paramStr[1];
    OpenHandedOverSong();
}

void TMainForm::OpenHandedOverSong()
{
    if (FHandedOverSong.isEmpty())
        return;
    // A song is never closed under a dialog, a menu or a song command that
    // is still running: its windows would be deleted inside the dialog's
    // own event loop (an event list under its Event Properties, a note
    // editor under Edit Note). The song waits until they are over.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget() || FSongClosing > 0) {
        if (!FHandOverTimer) {
            FHandOverTimer = new QTimer(this);
            FHandOverTimer->setInterval(HandOverRetryMs);
            connect(FHandOverTimer, &QTimer::timeout, this, [this] { OpenHandedOverSong(); });
        }
        FHandOverTimer->start();
        return;
    }
    if (FHandOverTimer)
        FHandOverTimer->stop();
    const QString song = std::exchange(FHandedOverSong, QString());
    try {
        if (CloseSong())
            OpenSong(song);
    } catch (...) {
        // No new song follows: the song stays closed, as after a failed open.
        MessageDlg(this, {QMessageBox::Warning, OpenFailure(song, std::current_exception()), {}, QMessageBox::Ok,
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

    // Songs dragged from the file manager land anywhere on the window.
    setAcceptDrops(true);

    // The recent songs sit above Exit, kept apart from it by a separator of
    // their own that shows only with them.
    for (int i = 0; i < TRecentSongs::MaxCount; ++i) {
        auto *action = new QAction(this);
        action->setObjectName(QStringLiteral("FileRecentSong%1").arg(i + 1));
        action->setVisible(false);
        connect(action, &QAction::triggered, this, [this, i] { RunGuarded([this, i] { RecentSongClick(i); }); });
        mnuFile->insertAction(FileExit, action);
        FRecentSongActions.append(action);
    }
    FRecentSongsSeparator = mnuFile->insertSeparator(FileExit);
    FRecentSongsSeparator->setVisible(false);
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

bool TMainForm::DroppedSong(const QMimeData *data, QString *path)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    // One song at a time: the window holds one.
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return false;
    const QString file = urls.first().toLocalFile();
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix != QLatin1String("mid") && suffix != QLatin1String("midi") && suffix != QLatin1String("rmi"))
        return false;
    if (path)
        *path = file;
    return true;
}

void TMainForm::dragEnterEvent(QDragEnterEvent *event)
{
    dragMoveEvent(event); // the same answer all along the drag
}

namespace {

// A file manager told that a drop was a move deletes its file: a song is
// always taken as a copy, and a drag that offers no copy is refused.
bool TakeAsCopy(QDropEvent *event)
{
    if (!(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

} // namespace

void TMainForm::dragMoveEvent(QDragMoveEvent *event)
{
    if (DroppedSong(event->mimeData()))
        TakeAsCopy(event);
    else
        event->ignore();
}

void TMainForm::dropEvent(QDropEvent *event)
{
    QString path;
    if (!DroppedSong(event->mimeData(), &path)) {
        event->ignore();
        return;
    }
    if (!TakeAsCopy(event))
        return;
    // The file manager that started the drag is told at once that the
    // drop was taken; the song opens, with its prompts, right after.
    QMetaObject::invokeMethod(this, [this, path] { RunGuarded([this, path] { OpenSongFile(path); }); },
                              Qt::QueuedConnection);
}

QStringList TMainForm::RecentSongs() const
{
    return FRecentSongs.Files();
}

void TMainForm::RecentSongClick(int index)
{
    if (index < 0 || index >= FRecentSongs.Files().size())
        return;
    const QString path = FRecentSongs.Files().at(index);
    if (!QFileInfo(path).isFile()) {
        FRecentSongs.Remove(path);
        FillRecentSongsMenu();
        MessageDlg(this, {QMessageBox::Warning,
                          QStringLiteral("The song %1 no longer exists. It is removed from the list of recent songs.")
                              .arg(path),
                          {}, QMessageBox::Ok, QMessageBox::Ok});
        return;
    }
    OpenSongFile(path);
}

void TMainForm::LoadRecentSongs()
{
    FRecentSongs.Load();
    FillRecentSongsMenu();
}

void TMainForm::AddRecentSong(const QString &path)
{
    FRecentSongs.Add(path);
    FillRecentSongsMenu();
}

void TMainForm::FillRecentSongsMenu()
{
    const QStringList &files = FRecentSongs.Files();
    for (int i = 0; i < FRecentSongActions.size(); ++i) {
        QAction *action = FRecentSongActions[i];
        const bool used = i < files.size();
        action->setVisible(used);
        action->setText(used ? FRecentSongs.Caption(i) : QString());
        action->setStatusTip(used ? files[i] : QString());
        action->setToolTip(used ? files[i] : QString());
    }
    FRecentSongsSeparator->setVisible(!files.isEmpty());
}
