// The song's lifecycle in the main window: settings read at start-up, the
// first showing, new, open, close with the save prompt, save and save as.
#include "app/fmMainForm.h"

#include "app/unitDialogs.h"
#include "app/unitSettingsKeys.h"
#include "engine/cmpMidiPlayer.h"
#include "model/cmpMidiData.h"
#include "util/Reg.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

#include <exception>
#include <optional>

namespace {


QString SongName(const TMidiData &song)
{
    return QString::fromStdString(song.DisplayName());
}

// "Unable to open <path>", with the reason when there is one: a message
// about a file names the file.
QString OpenFailure(const QString &path, std::exception_ptr error)
{
    QString text = QStringLiteral("Unable to open ") + path;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        text += QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
    }
    return text;
}

} // namespace

void TMainForm::FormShow()
{
    LoadStartupSettings();
    OpenSelectedInputs();
    if (FParams.isEmpty()) {
        NewSong();
        return;
    }
    try {
        OpenSong(FParams.first());
    } catch (...) {
        ShowNotice({QMessageBox::Warning, OpenFailure(FParams.first(), std::current_exception()), {},
                    QMessageBox::Ok, QMessageBox::Ok});
        NewSong();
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
    }
    TReg directories(TRegRoot::CurrentUser, DirectoriesKey, true);
    FMidiFilePath = directories.ReadString(QStringLiteral("MIDI File Path"), QString());
}

void TMainForm::NewSong()
{
    FMidiData->New();
    AttachSong();
    if (InitialTracksheet)
        PostViewTrackSheet();
    UpdateTitle();
    CurrentTrackChanged();
    // The previous song's position, time and tempo go from the displays.
    UpdateDisplays();
}

void TMainForm::OpenSong(const QString &path)
{
    FMidiData->SetFileName(path.toStdString());
    try {
        FMidiFilePath = QFileInfo(path).absolutePath() + QLatin1Char('/');
        {
            // Written before the file is read, so that even a failed open
            // moves the open dialog to the folder the user went to.
            TReg directories(TRegRoot::CurrentUser, DirectoriesKey, true);
            directories.WriteString(QStringLiteral("MIDI File Path"), FMidiFilePath);
        }
        FMidiData->SetActive(true);
        AttachSong();
    } catch (...) {
        // Whatever failed (the settings, the file, a device of the
        // routing), the song ends closed, with the routing off and without
        // the file's name: a later Save must not write an empty song over
        // the file that failed to open.
        DetachSong();
        FMidiData->SetActive(false);
        FMidiData->SetFileName({});
        throw;
    }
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
    if (!QueryTakes())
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
    // The take in progress is filed before the player stops and the song goes.
    EndTakeRecording();
    DetachSong();
    FMidiData->SetActive(false);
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
    // unrelated file of that name.
    if (FMidiData->FileName().empty() || FMidiData->SaveNeedsNewName())
        return SaveSongAs();
    try {
        FMidiData->Save();
        AddRecentSong(QString::fromStdString(FMidiData->FileName()));
        return true;
    } catch (...) {
        MessageDlg(this, {QMessageBox::Critical, QStringLiteral("Unable to save file %1").arg(SongName(*FMidiData)), {},
                          QMessageBox::Ok, QMessageBox::Ok});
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
    const bool saved = SaveSong();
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
    if (!CloseSong())
        return;
    try {
        OpenSong(path);
    } catch (...) {
        // The old song is gone and the new one did not open: the window
        // shows a new untitled song, then says what went wrong with which
        // file.
        const QString problem = OpenFailure(path, std::current_exception());
        NewSong();
        MessageDlg(this, {QMessageBox::Critical, problem, {}, QMessageBox::Ok, QMessageBox::Ok});
    }
}

void TMainForm::FilePrintClick()
{
    RunPrintDialog(this);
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
