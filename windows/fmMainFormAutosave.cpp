// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's part in autosave: the timer that writes a song with
// unsaved changes to its recovery file, the write at once when the program
// is told to end, and the recovery files of earlier runs offered back at the
// start. The files themselves are model/unitAutosave's.
#include "windows/fmMainForm.h"

#include "model/cmpMidiData.h"
#include "model/unitAutosave.h"
#include "windows/unitApplication.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QMetaObject>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <iostream>

void TMainForm::CreateAutosave()
{
    FAutosave = std::make_unique<TAutosave>();
    // Runs on the autosave's thread: the window hears of it on its own. A
    // write that ends as the window goes is not heard of (the autosave,
    // which waits for it, goes before the window does).
    FAutosave->OnWriteEnded = [this] {
        QMetaObject::invokeMethod(this, [this] { AutosaveWriteEnded(); }, Qt::QueuedConnection);
    };
    // Every change of the song passes through its history.
    FSession->OnHistoryChanged = [this, historyChanged = std::move(FSession->OnHistoryChanged)] {
        ++FSongGeneration;
        if (historyChanged)
            historyChanged();
    };
    AutosavePanel = new QLabel(QStringLiteral("Autosave failed"), this);
    AutosavePanel->setObjectName(QStringLiteral("AutosavePanel"));
    AutosavePanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    AutosavePanel->setContentsMargins(2, 0, 2, 0);
    statusBar()->addPermanentWidget(AutosavePanel);
    AutosavePanel->hide();
    AutosaveTimer = new QTimer(this);
    AutosaveTimer->setObjectName(QStringLiteral("AutosaveTimer"));
    connect(AutosaveTimer, &QTimer::timeout, this, [this] { RunGuarded([this] { AutosaveTimerTimer(); }); });
    SetAutosaveInterval(FAutosaveInterval);
}

void TMainForm::SetAutosaveInterval(int seconds)
{
    FAutosaveInterval = std::clamp(seconds, 0, MaxAutosaveInterval);
    if (FAutosaveInterval == 0) {
        AutosaveTimer->stop();
    } else {
        AutosaveTimer->start(FAutosaveInterval * 1000);
    }
}

void TMainForm::AutosaveTimerTimer()
{
    if (!FMidiData->Active() || !FMidiData->IsModified()) {
        // Changes undone, or a song saved or closed some other way.
        if (!FAutosave->FileName().empty())
            FAutosave->Remove();
        AutosaveWorks();
        return;
    }
    try {
        FAutosave->Write(*FMidiData, FSongGeneration);
    } catch (const std::exception &error) {
        AutosaveFailed(QString::fromUtf8(error.what()));
    }
}

void TMainForm::AutosaveWriteEnded()
{
    const std::string failed = FAutosave->LastError();
    if (failed.empty())
        AutosaveWorks();
    else
        AutosaveFailed(QString::fromStdString(failed));
}

void TMainForm::AutosaveFailed(const QString &reason)
{
    AutosavePanel->setToolTip(reason);
    AutosavePanel->show();
    if (FAutosaveFailing)
        return;
    FAutosaveFailing = true;
    std::cerr << "quarvel: the unsaved changes could not be kept: " << reason.toStdString() << "\n";
    ShowNotice({QMessageBox::Warning,
                QStringLiteral("Autosave cannot write the recovery file, so the unsaved changes would be lost "
                               "if Quarvel ended now: %1. Save the song to keep them.")
                    .arg(reason),
                {}, QMessageBox::Ok, QMessageBox::Ok});
}

void TMainForm::AutosaveWorks()
{
    FAutosaveFailing = false;
    AutosavePanel->hide();
}

void TMainForm::WriteRecoveryNow()
{
    if (!FMidiData->Active() || !FMidiData->IsModified())
        return;
    try {
        FAutosave->WriteNow(*FMidiData);
    } catch (const std::exception &error) {
        std::cerr << "quarvel: the unsaved changes could not be kept: " << error.what() << "\n";
    }
}

void TMainForm::OfferRecoveredSongs()
{
    std::vector<std::string> damaged;
    std::vector<TRecoveryFile> files = FindRecoveryFiles(&damaged);
    for (const std::string &file : damaged)
        ShowNotice({QMessageBox::Warning,
                    QStringLiteral("A recovery file could not be read. It has been kept as %1 and will not be "
                                   "offered again.")
                        .arg(QString::fromStdString(file)),
                    {}, QMessageBox::Ok, QMessageBox::Ok});
    for (TRecoveryFile &file : files) {
        const QString path = QString::fromStdString(file.SongPath());
        const QString when = QLocale().toString(QDateTime::fromSecsSinceEpoch(file.SavedAt()), QLocale::ShortFormat);
        TMessageRequest question{
            QMessageBox::Question,
            QStringLiteral("Quarvel was not closed properly. Recover the unsaved changes to %1 from %2?")
                .arg(path.isEmpty() ? QStringLiteral("<Untitled>") : path, when),
            {}, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes};
        question.CloseCancels = true;
        const QMessageBox::StandardButton answer = MessageDlg(this, question);
        // Only No discards the file; a box closed otherwise (Escape, its
        // close button) keeps it for the next start.
        if (answer == QMessageBox::No)
            file.Discard();
        if (answer != QMessageBox::Yes)
            continue;
        auto song = std::make_unique<TMidiData>();
        try {
            file.LoadInto(*song);
        } catch (...) {
            MessageDlg(this, {QMessageBox::Warning,
                              OpenFailure(QString::fromStdString(file.FileName()), std::current_exception()), {},
                              QMessageBox::Ok, QMessageBox::Ok});
            continue;
        }
        // The song shown so far goes first (asking to save it if it changed).
        if (!CloseSong())
            continue;
        const QString songPath = QString::fromStdString(song->FileName());
        try {
            ShowSong(songPath, std::move(song));
        } catch (...) {
            const QString problem = OpenFailure(songPath, std::current_exception());
            NewSong();
            MessageDlg(this, {QMessageBox::Critical, problem, {}, QMessageBox::Ok, QMessageBox::Ok});
            continue;
        }
        // The recovered song's file is its recovery file again, until it is
        // saved or closed.
        FAutosave->Adopt(std::move(file));
    }
}
