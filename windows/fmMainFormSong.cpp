// SPDX-License-Identifier: GPL-3.0-or-later
// The song's lifecycle in the main window: settings read at start-up, the
// first showing, new, open, close with the save prompt, save and save as.
#include "windows/fmMainForm.h"

#include "engine/cmpMidiInput.h"
#include "engine/cmpMidiPlayer.h"
#include "model/cmpMidiData.h"
#include "model/unitAutosave.h"
#include "model/unitExceptions.h"
#include "model/unitSaveRecovery.h"
#include "util/Reg.h"
#include "windows/unitDialogs.h"
#include "windows/unitSettingsKeys.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMetaObject>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

namespace {


// Set while Save As saves under the name just chosen.
bool NameJustChosen = false;

QString SongName(const TMidiData &song)
{
    return QString::fromStdString(song.DisplayName());
}

} // namespace

QString TMainForm::OpenFailure(const QString &path, std::exception_ptr error)
{
    QString text = QStringLiteral("Unable to open ") + path;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        const QString reason = QString::fromUtf8(e.what());
        // A reason that names the file already is the whole message.
        if (reason.startsWith(text + QStringLiteral(": ")))
            return reason;
        text += QStringLiteral(": ") + reason;
    } catch (...) {
    }
    return text;
}

QString TMainForm::SaveFailure(std::exception_ptr error) const
{
    // The error names the file it could not write and why: a copy kept in
    // the recovery folder, for instance, rather than the song's own.
    QString text = QStringLiteral("Unable to save file %1").arg(SongName(*FMidiData));
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        text += QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
    }
    return text;
}

void TMainForm::FormShow()
{
    LoadStartupSettings();
    // Before any song is read: the song to open may be the one whose save
    // was stopped.
    OfferInterruptedSaves();
    OpenSelectedInputs();
    if (FParams.isEmpty()) {
        NewSong();
    } else {
        try {
            OpenSong(FParams.first());
        } catch (...) {
            ShowNotice({QMessageBox::Warning, OpenFailure(FParams.first(), std::current_exception()), {},
                        QMessageBox::Ok, QMessageBox::Ok});
            NewSong();
        }
    }
    // Once a song is shown: a recovered song takes its place.
    OfferRecoveredSongs();
}

void TMainForm::OfferInterruptedSaves()
{
    for (const TInterruptedSave &save : FindInterruptedSaves()) {
        const QString file = QString::fromStdString(save.Target);
        const QMessageBox::StandardButton answer = MessageDlg(
            this, {QMessageBox::Question,
                   QStringLiteral("Saving %1 was interrupted, and the file may be damaged. The song as it was "
                                  "before that save has been kept. Restore it? No discards the kept song.")
                       .arg(file),
                   {}, QMessageBox::Yes | QMessageBox::No, QMessageBox::No});
        // The song may hold a later save than the copy (one that completed
        // but was killed before it removed the copy), so only an explicit Yes
        // puts the copy back. A box closed otherwise keeps the copy for the
        // next start.
        if (answer == QMessageBox::No) {
            DiscardInterruptedSave(save);
        } else if (answer == QMessageBox::Yes) {
            try {
                RestoreInterruptedSave(save);
            } catch (const std::exception &error) {
                MessageDlg(this, {QMessageBox::Warning,
                                  QStringLiteral("Unable to restore %1: %2").arg(file, QString::fromUtf8(error.what())),
                                  {}, QMessageBox::Ok, QMessageBox::Ok});
            }
        }
    }
}

void TMainForm::LoadStartupSettings()
{
    // A settings file that cannot be parsed is put aside, not overwritten,
    // and the program starts with the defaults.
    if (std::optional<QString> damaged = TReg::SetAsideDamagedFile())
        ShowNotice({QMessageBox::Warning, *damaged, {}, QMessageBox::Ok, QMessageBox::Ok});
    try {
        LoadSettings();
    } catch (const std::exception &error) {
        // The settings read so far stand; the rest keep their defaults.
        ShowNotice({QMessageBox::Warning,
                    QString::fromUtf8(error.what()) + QStringLiteral(". The default settings are used."), {},
                    QMessageBox::Ok, QMessageBox::Ok});
    }
    LoadRecentSongs();
}

void TMainForm::LoadSettings()
{
    TReg root(TRegRoot::CurrentUser, SettingsKey, true);
    {
        TReg properties(TRegRoot::CurrentUser, PropertiesKey, true);
        LoadPortSettings(PropertiesKey);
        FShowHint = properties.ReadBool(QStringLiteral("Show Hints"), true);
        InitialTracksheet = properties.ReadBool(QStringLiteral("Initial Tracksheet"), true);
        AutoSynchronize = properties.ReadBool(QStringLiteral("Auto Synchronize"), true);
        FDragNoteVolume = properties.ReadInteger(QStringLiteral("Drag Note Volume"), 64);
        FMidiPlayer->SetBoostPriority(
            properties.ReadBool(QStringLiteral("Boost Playback Priority"), FMidiPlayer->BoostPriority()));
        SetAutosaveInterval(properties.ReadInteger(QStringLiteral("Autosave Interval"), FAutosaveInterval));
    }
    LoadMetronomeSettings();
    TReg directories(TRegRoot::CurrentUser, DirectoriesKey, true);
    FMidiFilePath = directories.ReadString(QStringLiteral("MIDI File Path"), QString());
}

void TMainForm::NewSong()
{
    FMidiData->New();
    FSession->ResetHistory();
    AttachSong();
    if (InitialTracksheet)
        PostViewTrackSheet();
    UpdateTitle();
    CurrentTrackChanged();
    // The previous song's position, time and tempo go from the displays.
    UpdateDisplays();
}

std::unique_ptr<TMidiData> TMainForm::LoadSong(const QString &path)
{
    FMidiFilePath = QFileInfo(path).absolutePath() + QLatin1Char('/');
    {
        // Written before the file is read, so that even a failed open
        // moves the open dialog to the folder the user went to.
        TReg directories(TRegRoot::CurrentUser, DirectoriesKey, true);
        directories.WriteString(QStringLiteral("MIDI File Path"), FMidiFilePath);
    }
    auto song = std::make_unique<TMidiData>();
    song->SetFileName(path.toStdString());
    song->SetActive(true);
    return song;
}

void TMainForm::OpenSong(const QString &path)
{
    std::unique_ptr<TMidiData> song;
    try {
        song = LoadSong(path);
    } catch (...) {
        // A closed song keeps no name: a later Save must not write an empty
        // song over its file, and the title and the track panel must not
        // go on naming it.
        if (!FMidiData->Active()) {
            FMidiData->SetFileName({});
            UpdateTitle();
            CurrentTrackChanged();
        }
        throw;
    }
    ShowSong(path, std::move(song));
}

void TMainForm::ShowSong(const QString &path, std::unique_ptr<TMidiData> song)
{
    // The song the window had (closed by now) goes with the loaded one's
    // holder.
    FMidiData->Swap(*song);
    song.reset();
    FSession->ResetHistory();
    try {
        AttachSong();
    } catch (...) {
        // Whatever failed (a device of the routing), the song ends closed,
        // with the routing off and without the file's name: a later Save
        // must not write an empty song over the file.
        DetachSong();
        FMidiData->SetActive(false);
        FMidiData->SetFileName({});
        FSession->ResetHistory();
        throw;
    }
    // A recovered song that never had a file has no name to list.
    if (!path.isEmpty())
        AddRecentSong(path);
    RefreshPatchNames();
    if (InitialTracksheet && FMidiData->Format() >= 1)
        PostViewTrackSheet();
    if (FMidiData->Format() == 0)
        SetCurrentTrack(0);
    UpdateTitle();
    CurrentTrackChanged();
    UpdateDisplays();
    // The window shows the song before the box says it will not sound.
    if (FSilentDevice >= 0)
        ReportSilentDevice(FSilentDevice, true);
}

bool TMainForm::CloseSong()
{
    // The take in progress is filed first, so that the question about the
    // takes covers it; takes added to the song are then saved with it.
    EndTakeRecording();
    const TTakesAnswer takes = QueryTakes();
    if (takes == TTakesAnswer::Cancel)
        return false;
    bool result = true;
    if (FMidiData->IsModified()) {
        const QMessageBox::StandardButton answer =
            MessageDlg(this, {QMessageBox::Information, QStringLiteral("Save changes to %1").arg(SongName(*FMidiData)),
                              {}, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes});
        if (answer == QMessageBox::Yes)
            result = SaveSong();
        else
            result = answer == QMessageBox::No;
    }
    if (!result)
        return false;
    // Takes given up go only now: a Cancel of the save question keeps them.
    if (takes == TTakesAnswer::Discard)
        DiscardTakes();
    // Saved or given up: its changes need no keeping any more.
    FAutosave->Remove();
    // A song handed over meanwhile waits until this one is closed.
    ++FSongClosing;
    const std::unique_ptr<int, void (*)(int *)> closing(&FSongClosing, [](int *count) { --*count; });
    // The take in progress is filed before the player stops and the song goes.
    EndTakeRecording();
    DetachSong();
    // The next song's takes are numbered from 1 again.
    FMidiInput->ForgetTakeNumbers();
    FMidiData->SetActive(false);
    FSession->ResetHistory();
    WindowCloseAllClick();
    // The closed windows are destroyed before the song's state moves on.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetCurrentTrack(1);
    return result;
}

bool TMainForm::SaveSong()
{
    // A RIFF song renamed to .MID on opening must not silently replace an
    // unrelated file of that name; a song whose folder has gone (one
    // recovered after a crash) needs a new place.
    if (FMidiData->FileName().empty() || FMidiData->SaveNeedsNewName() ||
        (!NameJustChosen && !QFileInfo(QString::fromStdString(FMidiData->FileName())).absoluteDir().exists()))
        return SaveSongAs();
    try {
        // The undo history notes the saved state.
        FSession->SaveSong();
        FAutosave->Remove();
        AddRecentSong(QString::fromStdString(FMidiData->FileName()));
        return true;
    } catch (...) {
        MessageDlg(this, {QMessageBox::Critical, SaveFailure(std::current_exception()), {}, QMessageBox::Ok,
                          QMessageBox::Ok});
        return false;
    }
}

bool TMainForm::SaveSongAs()
{
    TFileDialogRequest request;
    request.Title = QStringLiteral("Save Song As");
    request.DefaultSuffix = QStringLiteral("mid");
    request.Filters = {QStringLiteral("Midi Files (*.mid)"), QStringLiteral("All Files (*)")};
    request.Save = true;
    request.FileName = QString::fromStdString(FMidiData->FileName());
    const std::optional<QString> file = RunFileDialog(this, request);
    if (!file)
        return false;
    // A save that fails keeps the song's earlier name: the chosen file does
    // not hold it.
    const std::string previousName = FMidiData->FileName();
    FMidiData->SetFileName(file->toStdString());
    // A chosen folder that does not exist is the save's failure, told as such.
    NameJustChosen = true;
    const bool saved = SaveSong();
    NameJustChosen = false;
    if (!saved)
        FMidiData->SetFileName(previousName);
    UpdateTitle();
    return saved;
}

void TMainForm::FileNewSongClick()
{
    if (CloseSong())
        NewSong();
}

void TMainForm::FileOpenSongClick()
{
    TFileDialogRequest request;
    request.Title = QStringLiteral("Open Song");
    request.DefaultSuffix = QStringLiteral("mid");
    request.Filters = {QStringLiteral("Midi Files (*.mid)"), QStringLiteral("Riff Files (*.rmi *.riff)"),
                       QStringLiteral("All Files (*)")};
    request.FileName = QString::fromStdString(FMidiData->FileName());
    request.Folder = FMidiFilePath;
    // The dialog comes first: cancelling the save prompt afterwards
    // abandons the open.
    if (const std::optional<QString> file = RunFileDialog(this, request))
        OpenSongFile(*file);
}

void TMainForm::OpenSongFile(const QString &path)
{
    // The file is read first: one that does not load leaves the open song
    // as it was, still playing if it was, and asks nothing about saving it.
    std::unique_ptr<TMidiData> song;
    try {
        song = LoadSong(path);
    } catch (...) {
        MessageDlg(this, {QMessageBox::Critical, OpenFailure(path, std::current_exception()), {}, QMessageBox::Ok,
                          QMessageBox::Ok});
        return;
    }
    if (!CloseSong())
        return;
    try {
        ShowSong(path, std::move(song));
    } catch (...) {
        // The old song is gone and the new one could not be set up: the
        // window shows a new untitled song, then says what went wrong with
        // which file.
        const QString problem = OpenFailure(path, std::current_exception());
        NewSong();
        MessageDlg(this, {QMessageBox::Critical, problem, {}, QMessageBox::Ok, QMessageBox::Ok});
    }
}

void TMainForm::FilePrintClick()
{
    QPrinter printer(QPrinter::HighResolution);
    if (RunPrintDialog(this, printer))
        PrintFrontWindow(printer);
}

void TMainForm::PrintFrontWindow(QPrinter &printer)
{
    QWidget *view = this;
    if (QMdiSubWindow *front = FMdiArea->currentSubWindow())
        view = front->widget() ? front->widget() : front;
    QPainter painter;
    if (!painter.begin(&printer))
        throw EQuarvel("Unable to print " + windowTitle().toStdString());
    const QRect page = painter.viewport();
    const QSize size = view->size();
    const double scale = std::min(double(page.width()) / std::max(size.width(), 1),
                                  double(page.height()) / std::max(size.height(), 1));
    painter.scale(scale, scale);
    view->render(&painter);
    painter.end();
}

void TMainForm::FileExitClick()
{
    close();
}

void TMainForm::PostViewTrackSheet()
{
    // Runs after the current command has returned, exactly as if the user
    // had chosen the menu item then.
    QMetaObject::invokeMethod(this, [this] { ViewTrackSheet->trigger(); }, Qt::QueuedConnection);
}
