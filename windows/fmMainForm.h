// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the multiple-document frame of the program with its menu,
// button bar (file buttons, transport buttons, position and time displays),
// status bar (track and tempo panels) and the area the view windows live in.
//
// There is one. It owns the song, the routing of the song's tracks to the
// MIDI outputs, the player, the instruments of the output devices and every
// other window, and holds the state all windows share: the current track,
// the song-wide selection and the drag note volume. Every window reaches it
// through MainForm.
//
// The implementation is split by concern:
//   fmMainForm.cpp          creation, layout, title, track panel, menus' state
//   fmMainFormActions.cpp   the menu items and the button bar
//   fmMainFormSong.cpp      settings, new / open / close / save of the song
//   fmMainFormWindows.cpp   view windows, Window and Help commands
//   fmMainFormTransport.cpp player, transport buttons and keys, displays
//   fmMainFormDevices.cpp   output devices and their instruments
//   fmMainFormInput.cpp     MIDI input, take recording, step entry, tool windows
//
// User-interface thread only.
#pragma once

#include "engine/cmpSongSession.h"
#include "windows/unitDialogs.h"
#include "windows/unitRecentSongs.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QButtonGroup;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QPrinter;
class QKeyEvent;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;
class QToolButton;
class THelpForm;
class TInstrument;
class TKeyPreview;
class TMidiData;
class TMidiTrackStream;
class TMidiInput;
class TMetronome;
class TMidiOutputPort;
class TStepModeForm;
class TTakesForm;
struct TEventData;
class TMidiPlayer;
class TPatch;
class TPersistentPosition;
class TPosDisplay;
class TQuarvelForm;
class TTimeDisplay;
class TTrackOutputs;
class TAutosave;

class TMainForm;

// The main window while it exists, else nullptr.
extern TMainForm *MainForm;
// Open the track sheet by itself after a new song and after opening a song
// of format 1 or higher. True at creation, then from the settings.
extern bool InitialTracksheet;
// The Synchronize state every new view window starts with (settings).
extern bool AutoSynchronize;
// The open track sheet; null while it is closed.
extern QPointer<QMdiSubWindow> Tracksheet;

// An input device selected to be opened at start-up.
struct TBoolVal
{
    bool Value = false;
};

struct TInputPortEntry
{
    std::string Name;
    TBoolVal Selected;
};

// The metronome's choices in Properties, on its page.
struct TMetronomeSettings
{
    QString Device;          // output device name; empty for the default output device
    int Channel = 9;         // 0..15, shown 1..16: General MIDI percussion
    int AccentNote = 76;     // each bar's first beat
    int Note = 77;           // the other beats
    int AccentVelocity = 100;
    int Velocity = 70;
    bool OnlyWhileRecording = false;
    int CountInBars = 1;     // 0, 1 or 2, before a take recorded from Stop
    bool operator==(const TMetronomeSettings &) const = default;
};

class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    // params: the command line without the program name; the first names a
    // song to open when the window is first shown.
    explicit TMainForm(const QStringList &params = {}, QWidget *parent = nullptr);
    ~TMainForm() override;

    // --- The song and the shared state ---
    // The song session: the song, its routing, player, input and
    // instruments, the commands that change the song and their undo history.
    TSongSession &Session() const { return *FSession; }
    TMidiData &MidiData() const { return *FMidiData; }
    // Number of the current track; 0 is the song's first track ("Control").
    // It may name a track the song does not have.
    int CurrentTrack() const { return FCurrentTrack; }
    // Stores a different number and runs CurrentTrackChanged.
    void SetCurrentTrack(int track);
    // The song-wide selection in ticks.
    int32_t SelectionStart() const { return FSelectionStart; }
    void SetSelectionStart(int32_t ticks) { FSelectionStart = ticks; }
    int32_t SelectionEnd() const { return FSelectionEnd; }
    void SetSelectionEnd(int32_t ticks) { FSelectionEnd = ticks; }
    // The selection is half-open: from SelectionStart up to, not including,
    // SelectionEnd, so that a selection from one bar line to the next holds
    // that bar alone. The last tick inside it, for the tracks' inclusive
    // ranges (below SelectionStart when the selection is empty).
    int32_t SelectionLast() const { return FSelectionEnd > INT32_MIN ? FSelectionEnd - 1 : FSelectionEnd; }
    // Velocity (0..127) with which the note editor sounds dragged notes.
    int DragNoteVolume() const { return FDragNoteVolume; }
    void SetDragNoteVolume(int volume) { FDragNoteVolume = volume; }
    // Folder of the last song opened, ending in "/"; empty before any.
    QString MidiFilePath() const { return FMidiFilePath; }
    // Whether the window's controls show their hints (tool tips).
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool show) { FShowHint = show; }

    // --- Metronome and loop (fmMainFormMetronome.cpp) ---
    const TMetronomeSettings &MetronomeSettings() const { return FMetronomeSettings; }
    // Stores the settings and writes them to the settings store; the
    // metronome plays by them from its next click.
    void SetMetronomeSettings(const TMetronomeSettings &settings);
    TMetronome &Metronome() const { return *FMetronome; }
    // The loop's locators in ticks (Loop Start, Loop End); equal when unset.
    int32_t LoopStart() const { return FLoopStart; }
    int32_t LoopEnd() const { return FLoopEnd; }
    void SetLoopLocators(int32_t start, int32_t end);
    // Song, Loop: playback jumps from Loop End back to Loop Start.
    bool Looping() const;
    // Song, Metronome; Song, Loop Selection; Song, Loop.
    void SongMetronomeClick();
    void SongLoopSelectionClick();
    void SongLoopClick();
    QAction *SongMetronome, *SongLoopSelection, *SongLoop;
    QToolButton *btnMetronome;

    // Caption := display name of the song + " - Quarvel 3.0".
    void UpdateTitle();
    // Track panel := "Track %d" [+ " - " + name]; then UpdateMenus.
    void CurrentTrackChanged();
    // Enables the track-dependent menu items.
    void UpdateMenus();

    // --- Song lifecycle ---
    // Reads the preferences from the settings store.
    void LoadSettings();
    void NewSong();
    // Loads the song in path and shows it in place of the closed song; an
    // error propagates, leaving a closed song closed and without a file name
    // (so that a later save cannot overwrite a file that failed to load).
    void OpenSong(const QString &path);
    // Offers to save a modified song, then closes it and every window the
    // main window owns. False when the user cancelled (nothing changed).
    bool CloseSong();
    // Saves to the song's file, asking for one when it has none. False when
    // cancelled or failed ("Unable to save file %s" is shown).
    bool SaveSong();
    bool SaveSongAs();

    // --- Commands of the File and Help menus ---
    void FileNewSongClick();
    void FileOpenSongClick();
    // File, Print: the printer dialog (printers and PDF files), then
    // PrintFrontWindow.
    void FilePrintClick();
    // The front child window's view, or the main window when none is open,
    // scaled to fit the page. Raises EQuarvel when the printer cannot start.
    void PrintFrontWindow(QPrinter &printer);
    void FileExitClick();
    void HelpContentsClick();
    void HelpSearchClick();
    void HelpHowToUseClick();
    // The help window, once a help command has opened it.
    THelpForm *HelpForm() const;

    // --- View windows ---
    // Registered view windows, in the order they were shown.
    const QList<TQuarvelForm *> &ChildWindows() const { return FChildWindows; }
    void RegisterChild(TQuarvelForm *form);
    void UnregisterChild(TQuarvelForm *form);
    // positionOnly: only the synchronised views hear of it; otherwise all do.
    void NotifyChildren(bool positionOnly);
    // Every view redraws, then the track sheet repaints.
    void SongChanged();
    // Puts a new child window into the area and shows it; owned by the area.
    void AddChildWindow(QMdiSubWindow *window);
    // AddChildWindow, then the window is fitted inside the area's visible part.
    void ShowChildWindow(QMdiSubWindow *window);
    QMdiArea *MdiArea() const { return FMdiArea; }

    void ViewTrackSheetClick();
    // On the current track; a track number of the track sheet that the song
    // does not have yet is made first (MakeTrackToEdit).
    void ViewNoteEditorClick();
    void ViewEventListClick();
    // The current track exists, made (with the missing ones below it) when
    // it is a number from 1 to 255 the song does not have; false otherwise.
    bool MakeTrackToEdit();
    void ViewControllerMapClick();
    void ViewTempoMapClick();
    void WindowTileHorizontalClick();
    void WindowTileVerticalClick();
    void WindowCascadeClick();
    void WindowCloseAllClick();
    void WindowMinimizeAllClick();

    // --- Transport ---
    TTrackOutputs &TrackOutputs() const { return *FTrackOutputs; }
    TMidiPlayer &MidiPlayer() const { return *FMidiPlayer; }
    // The player's position in ticks.
    int32_t PlayPosition() const;
    // Position, time and tempo displays from the player, then the
    // synchronised views follow.
    void UpdateDisplays();
    // The transport keys D, F, P, R and S; modifiers are not looked at and
    // the key is not consumed.
    void FormKeyDown(int key, Qt::KeyboardModifiers shift);
    // Whether key is one of the transport keys D, F, P, R and S.
    static bool IsTransportKey(int key);
    // A tool window of the main window: the transport keys pressed in it
    // (outside its text boxes) run as in the main window.
    void PassTransportKeys(QWidget *window);
    void btnRewindClick();
    void btnStopClick();
    void btnPlayClick();
    void btnFfwdClick();
    void btnRecordClick();
    // A click on box 0 (bar), 1 (beat) or 2 (tick) of the position display:
    // the left button steps forward, the right one back.
    void PosDisplayBoxClicked(Qt::MouseButton button, Qt::KeyboardModifiers shift, int box);
    void SongGoToStartClick();
    void SongGoToEndClick();
    // The player's notifications, on this thread.
    void MidiPlayerPlay();
    void MidiPlayerFastForward();
    void MidiPlayerStop();
    // One tick of the 100 ms display timer.
    void UpdateTimerTimer();
    // Says once per run, in the status bar, that "Boost Playback Priority"
    // was asked for and neither real-time scheduling nor RealtimeKit was
    // granted (checked by the display timer while playing).
    void NotePlaybackPriority();
    static QString PriorityRefusedText();

    // --- MIDI devices and instruments ---
    const std::vector<TInputPortEntry> &InputPorts() const { return FInputPorts; }
    std::vector<TInputPortEntry> &InputPorts() { return FInputPorts; }
    const std::vector<TMidiOutputPortDetails> &OutputPorts() const { return FOutputPorts; }
    // The instrument of output device port; nullptr when none.
    TInstrument *PortInstrument(int port) const;
    // Path of the instrument file of output device port; empty when none.
    std::string PortInstrumentFile(int port) const;
    // Stores the path and writes it to the settings at once; the loaded
    // instrument stays as it is.
    void SetPortInstrumentFile(int port, const std::string &path);
    // The patch of the device's instrument with that program and bank among
    // those a track on channel (0..15) plays (drum kits on channel 10);
    // among all patches for channel -1.
    TPatch *FindPatch(int port, int program, int bank, int channel = -1) const;
    // Every track's PatchName from the instrument of its device.
    void RefreshPatchNames();

    // --- Track selection (fmSelectTrack.cpp) ---
    // Runs the Select Track dialog with number's entry selected; the list
    // starts with "0 - Control" when includeControl and lists the numbers the
    // song has no track for when includeEmpty. True when the user confirmed a
    // number, which is then written to number.
    bool SelectTrackDialog(int &number, bool includeControl, bool includeEmpty);

    // --- Messages to the user ---
    // Shows a message box centred on the main window. Until the window has
    // appeared on the screen, boxes wait and then follow, in order.
    void ShowNotice(const TMessageRequest &request);
    // True while boxes wait for the window to appear.
    bool NoticesHeld() const { return FNoticesHeld; }

    // --- MIDI input, recording, step entry and tool windows ---
    TMidiInput &MidiInput() const { return *FMidiInput; }
    // Opens the input devices selected in the settings and closes the others
    // (first showing, and confirming the program properties).
    void OpenSelectedInputs();
    // True when some input device is open to record from.
    bool AnyInputOpen() const;
    // A take recording started with the Record command is running.
    bool Recording() const { return FRecording; }
    // Ends a take recording in progress, filing the take in the input's list.
    void EndTakeRecording();
    // Adds take index of the input to the song as its last track: its name,
    // channel, bank and program, on the device it plays on and heard when
    // the take was; the take leaves the input's list. The song is modified.
    void AddTakeToSong(int index);
    // With takes in the input's list, asks whether to add them to the song:
    // Yes adds every one at once (the save question that follows covers
    // them); No is only the answer, for DiscardTakes once the close has
    // asked everything; Cancel keeps them and the song.
    enum class TTakesAnswer { Keep, Discard, Cancel };
    TTakesAnswer QueryTakes();
    // Frees every take of the input and its outputs.
    void DiscardTakes();
    // Step mode on or off: the menu mark, the transport buttons, the input.
    bool SetStepMode(bool on);
    void TrackStepModeRecordClick();
    // One message played in step mode (on this thread, in arrival order).
    void MidiInputStepData(const TEventData &data);
    int PendingStepNotes() const { return FPendingStepNotes; }
    // The open step mode and takes windows; nullptr while closed.
    TStepModeForm *StepModeWindow() const;
    TTakesForm *TakesWindow() const;
    void mnuViewTakesClick();
    void TakesWindowClosed();
    void mnuSongPlaybackTempoClick();
    void Song1Click();
    // The playback tempo window's new percentage.
    void PlaybackTempoMessage(int percent);

    // --- Track properties (fmTrackProperties.cpp) ---
    // Runs the Track Properties dialog for the current track and applies it
    // on OK; a track number the song does not have yet is created, with the
    // tracks below it that are missing.
    void EditTrackProperties();

    // --- Edit and Track commands (fmMainFormEdit.cpp) ---
    // Track, "&Select": the Select Track dialog; the chosen number becomes
    // the current track and the track sheet shows its row.
    void TrackSelectClick();
    void TrackPropertiesClick();
    // Cut, Copy, Paste and Delete go to the active view window, or, with the
    // track sheet active, act on the current track and the selection; then
    // every view redraws.
    void EditCutClick();
    void EditCopyClick();
    void EditPasteClick();
    void EditDeleteClick();
    // The selection := from 0 to the latest last event of any track.
    void EditSelectAllClick();
    // After "Are you sure?": every event of the current track that is not a
    // meta event goes (Erase All), or the track itself (Kill; a track before
    // the last is replaced by an empty one that keeps its device).
    void TrackEraseAllClick();
    void TrackKillClick();
    // Edit, "Paste &Insert": the track data on the clipboard goes into the
    // current track at SelectionStart, each event as far from there as it
    // was from the start of the copied range; data that cannot be read is
    // refused with a message and changes nothing.
    void EditPasteInsertClick();
    QAction *EditPasteInsert = nullptr;
    // The track data on the clipboard into track: over the selection (what
    // it holds goes, the events land from SelectionStart), or with makeRoom
    // at SelectionStart after moving every later event of the track on by
    // the copied range's length. Data that cannot be pasted is refused with
    // a message and changes nothing. Nothing without track data.
    void PasteIntoTrack(TMidiTrackStream &track, bool makeRoom);

    // --- Track edits and selections (fmMainFormTrackEdits.cpp) ---
    // Quantize, Slide, Transpose and Velocity run their dialogs and apply
    // them to the selection of the current track, or to the whole track when
    // nothing is selected; an edit refused is explained in a message box.
    void TrackQuantizeClick();
    void TrackSlideClick();
    void TrackTransposeClick();
    void TrackVelocityClick();
    QAction *TrackTranspose = nullptr, *TrackVelocity = nullptr;
    // The selection := from the song start to the play position (Select To
    // Start), or from the play position to just after the current track's
    // last event (Select To End).
    void EditSelectToStartClick();
    void EditSelectToEndClick();
    // Edit, "&Undelete" takes back the last change of the song and Edit,
    // "&Redo" makes it again; each item names its step ("Undo Kill Track 3")
    // in its status tip and tool tip and is disabled when there is none.
    void EditUndeleteClick();
    void EditRedoClick();
    void UpdateUndoItems();

    // --- Song dialogs (fmSongProperties.cpp, fmGotoPosition.cpp) ---
    // Song Properties; OK sets the resolution (at least 1).
    void SongPropertiesClick();
    // Goto Position; OK moves the play position to the bar, beat and tick.
    void SongGoToPositionClick();

    // --- Program properties (File, Properties) ---
    // Runs the program properties dialog and applies it when confirmed.
    void FilePropertiesClick();
    // Every output device's instrument loaded again from its file; a file
    // that cannot be read leaves the device without one, silently.
    void ReloadPortInstruments();
    // The help page of a help context of the program properties (10, 11,
    // 12); any other context shows the dialog's own page.
    void ShowHelpContext(int context);
    // --- Autosave and recovery (fmMainFormAutosave.cpp) ---
    // Seconds between two autosaves of a song with unsaved changes; 0 when
    // the song is not autosaved. Default 60, from the settings.
    int AutosaveInterval() const { return FAutosaveInterval; }
    void SetAutosaveInterval(int seconds);
    static constexpr int MaxAutosaveInterval = 86400;
    // One tick of the autosave timer: a song with unsaved changes is
    // written to its recovery file, one without has none.
    void AutosaveTimerTimer();
    // The program is told to end from outside (SIGTERM, SIGHUP): a song
    // with unsaved changes is written to its recovery file at once.
    void WriteRecoveryNow();
    // The recovery file of the song being edited.
    TAutosave &Autosave() const { return *FAutosave; }
    QTimer *AutosaveTimer = nullptr;
    // Shown in the status bar while autosave cannot write.
    QLabel *AutosavePanel = nullptr;
    // Counts the changes of the song (every step of its history noted,
    // undone or redone): autosave takes the song only when it moved on.
    uint64_t SongGeneration() const { return FSongGeneration; }

    // --- Desktop integration (fmMainFormDesktop.cpp) ---
    // A later start of the program handed over its command line: paramStr
    // holds its program path and then paramCount arguments, the first of
    // which names a song. Replaces the song after the save prompt; a song
    // that fails to open shows "Unable to open " and leaves the song closed
    // (and the title without its name). While a dialog or a menu is open,
    // or a song is being closed, the song waits until that is over.
    void RunOnce1OtherInstance(uint32_t paramCount, const QStringList &paramStr);
    // Help, "About...": the about box, modally.
    void HelpAboutClick();
    // Restores the window's position at creation, stores it at destruction.
    TPersistentPosition *PersistentPosition1 = nullptr;
    // Opens the song in path as File, Open does once its dialog has
    // closed: the file is read first, and one that fails to load leaves the
    // open song as it was (still playing if it was) with a message naming
    // the file; then the save prompt for a modified song (cancelling keeps
    // it), then the new song. Dropped files and the recent songs come this
    // way.
    void OpenSongFile(const QString &path);
    // Whether a drag carries exactly one local file ending in .mid, .midi
    // or .rmi (any letter case); its path is then stored in path.
    static bool DroppedSong(const QMimeData *data, QString *path = nullptr);
    // The File menu's recent songs, most recent first (absolute paths).
    QStringList RecentSongs() const;
    // A recent songs entry of the File menu chosen: a file that no longer
    // exists leaves the list with a message; otherwise OpenSongFile.
    void RecentSongClick(int index);

    // --- Controls, for the windows that extend the main window ---
    QAction *FileNewSong, *FileOpenSong, *FileSaveSong, *FileSaveSongAs, *FilePrint, *FileProperties, *FileExit;
    QAction *EditUndelete, *EditRedo, *EditCut, *EditCopy, *EditPaste, *EditDelete, *EditSelectAll,
        *EditSelectToStart, *EditSelectToEnd;
    QAction *ViewTrackSheet, *ViewEventList, *ViewNoteEditor, *ViewTempoMap, *ViewControllerMap, *ViewTakes;
    QAction *TrackSelect, *TrackSlide, *TrackQuantize, *TrackEraseAll, *TrackKill, *TrackStepModeRecord,
        *TrackProperties;
    QAction *SongGoToStart, *SongGoToEnd, *SongGoToPosition, *SongPlaybackTempo, *SongProperties;
    QAction *WindowTileHorizontal, *WindowTileVertical, *WindowCascade, *WindowCloseAll, *WindowMinimizeAll;
    QAction *HelpContents, *HelpSearch, *HelpHowToUse, *HelpAbout;
    QMenu *mnuFile, *mnuEdit, *mnuView, *mnuTrack, *mnuSong, *mnuSongGoTo, *mnuWindow, *mnuHelp;

    QWidget *pnlButtonBar;
    QWidget *pnlFileButtons;
    QToolButton *btnNew, *btnOpen, *btnSave, *btnPrint;
    QWidget *pnlTransport;
    QButtonGroup *TransportGroup;
    QToolButton *btnRewind, *btnStop, *btnPlay, *btnFfwd, *btnRecord;
    QWidget *pnlPosDisplay;
    TPosDisplay *PosDisplay;
    TTimeDisplay *TimeDisplay;
    QLabel *TrackPanel;
    QLabel *TempoPanel;
    // The open devices lost with their JACK server ("Lost: ..."); hidden
    // while none is.
    QLabel *DevicePanel = nullptr;
    QTimer *UpdateTimer;

signals:
    // The track sheet follows: select the row of track (UpdateMenus) and
    // repaint its grid (SongChanged). Emitted only while it is open.
    void TrackSheetSelectRow(int track);
    void TrackSheetRefresh();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Songs dropped from the file manager (fmMainFormDesktop.cpp).
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The Edit, Track and Song dialog commands' menu items (fmMainFormEdit.cpp).
    void ConnectEditCommands();

    // The metronome, the loop, their menu items and button (after the commands).
    void CreateMetronomeAndLoop();
    void LoadMetronomeSettings();
    // Opens the metronome's device as the settings name it (under the lock).
    void OpenMetronomePort();
    // Files the takes of the loop's passes that have ended.
    void FileLoopTakes();
    // Readies the metronome for a take; the count-in's bars (0 unless fromStop).
    int StartMetronomeForTake(bool fromStop);
    std::unique_ptr<TMetronome> FMetronome;
    std::unique_ptr<TMidiOutputPort> FMetronomePort;
    TMetronomeSettings FMetronomeSettings;
    int32_t FLoopStart = 0;
    int32_t FLoopEnd = 0;

    // Creation, in this order.
    void CreateActions();
    void CreateMenus();
    void CreateButtonBar();
    void CreateStatusBar();
    void CreateTransport();
    void ConnectCommands();
    void ListInputDevices();
    void CreateInput();
    // At the player's stop: StopAtEnd back on and the recorded take routed.
    void FileRecordedTake();
    // Before the player goes: no device delivers, no recording runs, the
    // tool windows are gone.
    void ShutDownInput();
    // The echo follows the current track's device and channel.
    void InputFollowsCurrentTrack();
    // The saved position, the About command (fmMainFormDesktop.cpp).
    void CreateDesktopParts();
    void SaveDesktopState();
    // The recent songs: read with the settings, a song opened or saved
    // goes first, the File menu's entries above Exit follow the list.
    void LoadRecentSongs();
    void AddRecentSong(const QString &path);
    void FillRecentSongsMenu();
    TRecentSongs FRecentSongs;
    QList<QAction *> FRecentSongActions;
    QAction *FRecentSongsSeparator = nullptr;

    void FormShow();
    // LoadSettings at start-up: a damaged settings file is put aside and
    // any problem is told to the user, with the defaults kept.
    void LoadStartupSettings();
    // Songs whose in-place save was stopped part-way: each is offered back
    // from its recovery copy (Yes restores it, No discards the copy).
    void OfferInterruptedSaves();
    // Songs whose program did not end properly: each recovery file is
    // offered, Yes opens its song (marked modified, under its own file
    // name), No discards it.
    void OfferRecoveredSongs();
    void CreateAutosave();
    std::unique_ptr<TAutosave> FAutosave;
    int FAutosaveInterval = 60;
    uint64_t FSongGeneration = 0;
    // Autosave failed (reason) or works again: told once in a box, and in
    // the status bar for as long as it lasts.
    void AutosaveFailed(const QString &reason);
    void AutosaveWorks();
    // A write on the autosave's thread has ended.
    void AutosaveWriteEnded();
    bool FAutosaveFailing = false;
    // Minimum width: the transport and the displays always fit.
    void UpdateMinimumWidth();
    // After the routing changed song: the routing on, the player attached.
    void AttachSong();
    // Reads the song in path into a song of its own (the open dialog's
    // folder moves there first); raises the load error.
    std::unique_ptr<TMidiData> LoadSong(const QString &path);
    // The loaded song takes the place of the closed one and is shown.
    void ShowSong(const QString &path, std::unique_ptr<TMidiData> song);
    // The player stopped, at the start, routing off, player detached.
    void DetachSong();
    void PostViewTrackSheet();
    // "Unable to open <path>", with the reason when there is one: a message
    // about a file names the file.
    static QString OpenFailure(const QString &path, std::exception_ptr error);
    // "Unable to save file <song>", with the reason when there is one.
    QString SaveFailure(std::exception_ptr error) const;
    // The song a later start handed over, opened as soon as no dialog,
    // menu or song closing is in the way (retried every HandOverRetryMs).
    void OpenHandedOverSong();
    static constexpr int HandOverRetryMs = 100;
    QString FHandedOverSong;
    QTimer *FHandOverTimer = nullptr;
    int FSongClosing = 0;
    // The current track's bank and program go to its device, so that what
    // the user plays is heard with the track's sound.
    void SendCurrentTrackPatch();
    void LoadPortSettings(const QString &propertiesKey);
    void FillWindowMenu();
    void TileChildren(Qt::Orientation orientation);
    THelpForm *EnsureHelpForm();
    // The windows the main window owns besides the view area's children.
    QList<QWidget *> OwnedWindows() const;

    // Problems met at start-up and with the sound devices.
    // Waits for the window to appear, looking attemptsLeft more times.
    void ReleaseHeldNotices(int attemptsLeft = 40);
    // Before a start: tells the user about devices of the routing that
    // cannot play; false (Stop down) when no output can sound at all.
    bool CheckOutputsCanSound();
    QString OutputDeviceName(int device) const;
    void ReportSilentDevice(int device, bool whenOpening);
    // Open devices that were lost when their JACK server stopped, or came
    // back when it returned: the status bar says so at once and the device
    // panel lists those lost. The platform tells of it on a thread of its
    // own; the watch hands it to this thread.
    void WatchMidiDevices();
    void MidiDevicesChanged();
    QStringList FLostDevices;
    // The device that would not open when the routing was last switched
    // on, -1 when none; told to the user once the song is shown.
    int FSilentDevice = -1;
    bool FNoticesHeld = true;
    std::vector<TMessageRequest> FHeldNotices;

    QStringList FParams;
    bool FShownOnce = false;

    // The session owns what these name; the window sets them up and takes
    // them down in its own order.
    std::unique_ptr<TSongSession> FSession;
    std::unique_ptr<TMidiData> &FMidiData;
    std::unique_ptr<TTrackOutputs> &FTrackOutputs;
    std::unique_ptr<TMidiPlayer> &FMidiPlayer;
    std::unique_ptr<::TMidiInput> &FMidiInput;
    std::vector<TMidiOutputPortDetails> &FOutputPorts;
    bool FRecording = false;
    bool FPriorityRefusalShown = false;
    // The takes the Record command's recordings filed since the last stop,
    // routed at the next stop if still listed; no other take is routed there.
    std::vector<TMidiTrackStream *> FFiledTakes;
    int32_t FPendingStepNotes = 0;
    QPointer<TStepModeForm> FStepModeWindow;
    QPointer<TTakesForm> FTakesWindow;

    int FCurrentTrack = 1;
    int32_t FSelectionStart = 0;
    int32_t FSelectionEnd = 0;
    int FDragNoteVolume = 64;
    QString FMidiFilePath;
    bool FShowHint = true;

    QList<TQuarvelForm *> FChildWindows;
    std::vector<TInputPortEntry> FInputPorts;

    QMdiArea *FMdiArea;
    QPointer<THelpForm> FHelpForm;
    TKeyPreview *FKeyPreview;
    QList<QAction *> FWindowListActions;
};
