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
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <iostream>

void TMainForm::CreateAutosave()
{
    FAutosave = std::make_unique<TAutosave>();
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
        return;
    }
    const std::string failed = FAutosave->LastError();
    if (!failed.empty())
        std::cerr << "quarvel: the unsaved changes could not be kept: " << failed << "\n";
    try {
        FAutosave->Write(*FMidiData);
    } catch (const std::exception &error) {
        std::cerr << "quarvel: the unsaved changes could not be kept: " << error.what() << "\n";
    }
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
    std::vector<TRecoveryFile> files = FindRecoveryFiles();
    for (TRecoveryFile &file : files) {
        const QString path = QString::fromStdString(file.SongPath());
        const QString when = QLocale().toString(QDateTime::fromSecsSinceEpoch(file.SavedAt()), QLocale::ShortFormat);
        const QMessageBox::StandardButton answer = MessageDlg(
            this, {QMessageBox::Question,
                   QStringLiteral("Quarvel was not closed properly. Recover the unsaved changes to %1 from %2?")
                       .arg(path.isEmpty() ? QStringLiteral("<Untitled>") : path, when),
                   {}, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes});
        // A box closed otherwise keeps the file for the next start.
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
        try {
            ShowSong(path, std::move(song));
        } catch (...) {
            const QString problem = OpenFailure(path, std::current_exception());
            NewSong();
            MessageDlg(this, {QMessageBox::Critical, problem, {}, QMessageBox::Ok, QMessageBox::Ok});
            continue;
        }
        // The recovered song's file is its recovery file again, until it is
        // saved or closed.
        FAutosave->Adopt(std::move(file));
    }
}
