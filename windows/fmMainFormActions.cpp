// SPDX-License-Identifier: GPL-3.0-or-later
// The menu items of the main window and its button bar, and which command
// each runs.
#include "windows/fmMainForm.h"

#include "controls/cmpPosDisplay.h"
#include "controls/cmpTimeDisplay.h"
#include "windows/unitApplication.h"
#include "windows/unitIcons.h"

#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

namespace {

// The action is a child of its owner, which deletes it, so the raw pointers kept by the form need
// no cleanup. The default empty key sequence leaves the action without a shortcut. The name
// becomes the object name, which style sheets and findChild can look up, and it must be plain
// Latin-1.
QAction *NewAction(QObject *owner, const char *name, const QString &caption, const QKeySequence &shortcut = {})
{
    auto *action = new QAction(caption, owner);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(shortcut);
    return action;
}

// The geometry counts in pixels from the top left corner of the parent. No layout moves the button
// afterwards, so the caller has to keep the rectangle inside the panel and clear of its
// neighbours. The parent owns the button.
QToolButton *NewButton(QWidget *parent, const char *name, const QString &hint, const QIcon &icon, QRect geometry,
                       int iconSize)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setToolTip(hint);
    button->setIcon(icon);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setAutoRaise(true);
    // A click must not pull the keyboard focus away from the window being worked in. With the
    // focus on the button, the space bar would press it and the next keystrokes would go there.
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(geometry);
    return button;
}

} // namespace

// Runs before CreateMenus and ConnectCommands, since both use the action pointers set here. An
// action made here does nothing yet: its shortcut starts to work when a menu takes it in, and its
// command is attached in ConnectCommands. A second call would replace the pointers and leave the
// first set alive under the form.
void TMainForm::CreateActions()
{
    FileNewSong = NewAction(this, "FileNewSong", QStringLiteral("&New Song"), QKeySequence(Qt::CTRL | Qt::Key_N));
    FileOpenSong = NewAction(this, "FileOpenSong", QStringLiteral("&Open Song"), QKeySequence(Qt::CTRL | Qt::Key_O));
    FileSaveSong = NewAction(this, "FileSaveSong", QStringLiteral("&Save Song"), QKeySequence(Qt::CTRL | Qt::Key_S));
    FileSaveSongAs = NewAction(this, "FileSaveSongAs", QStringLiteral("Save Song &As"),
                               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    FilePrint = NewAction(this, "FilePrint", QStringLiteral("&Print"));
    // The letter after the ampersand is the menu key and is used once per menu. Print has already
    // taken P in the File menu, so this item uses t. With the same letter on two items, the key
    // would only move between them instead of running one, so check the whole menu before adding a
    // caption.
    FileProperties = NewAction(this, "FileProperties", QStringLiteral("Proper&ties"));
    FileExit = NewAction(this, "FileExit", QStringLiteral("E&xit"), QKeySequence(Qt::CTRL | Qt::Key_Q));

    EditUndelete = NewAction(this, "EditUndelete", QStringLiteral("&Undelete"));
    EditRedo = NewAction(this, "EditRedo", QStringLiteral("&Redo"));
    EditCut = NewAction(this, "EditCut", QStringLiteral("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X));
    EditCopy = NewAction(this, "EditCopy", QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    EditPaste = NewAction(this, "EditPaste", QStringLiteral("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V));
    EditDelete = NewAction(this, "EditDelete", QStringLiteral("&Delete"), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    EditSelectAll = NewAction(this, "EditSelectAll", QStringLiteral("Se&lect All"));
    EditSelectToStart = NewAction(this, "EditSelectToStart", QStringLiteral("Select To &Start"));
    EditSelectToEnd = NewAction(this, "EditSelectToEnd", QStringLiteral("Select To &End"));

    ViewTrackSheet = NewAction(this, "ViewTrackSheet", QStringLiteral("Track &Sheet"));
    // Being checkable, the action flips its own mark before it emits triggered, so the command
    // already finds the new state when it runs.
    ViewTrackSheet->setCheckable(true);   // the track sheet sets the mark while it is open
    ViewEventList = NewAction(this, "ViewEventList", QStringLiteral("&Event List"), QKeySequence(Qt::SHIFT | Qt::Key_F11));
    ViewNoteEditor = NewAction(this, "ViewNoteEditor", QStringLiteral("&Note Editor"), QKeySequence(Qt::Key_F11));
    ViewTempoMap = NewAction(this, "ViewTempoMap", QStringLiteral("&Tempo Map"), QKeySequence(Qt::Key_F12));
    ViewControllerMap =
        NewAction(this, "ViewControllerMap", QStringLiteral("&Controller Map"), QKeySequence(Qt::SHIFT | Qt::Key_F12));
    ViewTakes = NewAction(this, "ViewTakes", QStringLiteral("Ta&kes"));

    TrackSelect = NewAction(this, "TrackSelect", QStringLiteral("&Select"));
    TrackSlide = NewAction(this, "TrackSlide", QStringLiteral("S&lide"));
    TrackQuantize = NewAction(this, "TrackQuantize", QStringLiteral("&Quantize"));
    TrackEraseAll = NewAction(this, "TrackEraseAll", QStringLiteral("Erase &All"));
    TrackKill = NewAction(this, "TrackKill", QStringLiteral("&Kill"));
    TrackStepModeRecord = NewAction(this, "TrackStepModeRecord", QStringLiteral("Step Mode &Record"));
    // The Song menu has an item with the same caption, as captions need to differ only within one
    // menu. The object names tell the two apart.
    TrackProperties = NewAction(this, "TrackProperties", QStringLiteral("&Properties"));

    SongGoToStart = NewAction(this, "SongGoToStart", QStringLiteral("&Start"));
    SongGoToEnd = NewAction(this, "SongGoToEnd", QStringLiteral("&End"));
    SongGoToPosition = NewAction(this, "SongGoToPosition", QStringLiteral("&Position"));
    SongPlaybackTempo = NewAction(this, "SongPlaybackTempo", QStringLiteral("Playback &Tempo"));
    SongProperties = NewAction(this, "SongProperties", QStringLiteral("&Properties"));

    WindowTileHorizontal = NewAction(this, "WindowTileHorizontal", QStringLiteral("&Tile Horizontal"));
    WindowTileVertical = NewAction(this, "WindowTileVertical", QStringLiteral("Tile &Vertical"));
    WindowCascade = NewAction(this, "WindowCascade", QStringLiteral("&Cascade"));
    WindowCloseAll = NewAction(this, "WindowCloseAll", QStringLiteral("Close &All"));
    WindowMinimizeAll = NewAction(this, "WindowMinimizeAll", QStringLiteral("&Minimize All"));

    HelpContents = NewAction(this, "HelpContents", QStringLiteral("&Contents"));
    HelpSearch = NewAction(this, "HelpSearch", QStringLiteral("&Search for Help On..."));
    HelpHowToUse = NewAction(this, "HelpHowToUse", QStringLiteral("&How to Use Help"));
    HelpAbout = NewAction(this, "HelpAbout", QStringLiteral("&About..."));
}

// Needs the actions from CreateActions but nothing from the button bar. The order of the calls is
// the order on screen. The menus belong to the menu bar, while the actions stay owned by the form
// and are only shown here.
void TMainForm::CreateMenus()
{
    QMenuBar *bar = menuBar();
    mnuFile = bar->addMenu(QStringLiteral("&File"));
    mnuFile->addActions({FileNewSong, FileOpenSong, FileSaveSong, FileSaveSongAs});
    mnuFile->addSeparator();
    mnuFile->addActions({FilePrint, FileProperties});
    mnuFile->addSeparator();
    mnuFile->addAction(FileExit);

    mnuEdit = bar->addMenu(QStringLiteral("&Edit"));
    mnuEdit->addActions({EditUndelete, EditRedo});
    mnuEdit->addSeparator();
    mnuEdit->addActions({EditCut, EditCopy, EditPaste, EditDelete});
    mnuEdit->addSeparator();
    mnuEdit->addActions({EditSelectAll, EditSelectToStart, EditSelectToEnd});

    mnuView = bar->addMenu(QStringLiteral("&View"));
    mnuView->addAction(ViewTrackSheet);
    mnuView->addSeparator();
    mnuView->addActions({ViewEventList, ViewNoteEditor, ViewTempoMap, ViewControllerMap});
    mnuView->addSeparator();
    mnuView->addAction(ViewTakes);

    mnuTrack = bar->addMenu(QStringLiteral("&Track"));
    mnuTrack->addAction(TrackSelect);
    mnuTrack->addSeparator();
    mnuTrack->addActions({TrackSlide, TrackQuantize});
    mnuTrack->addSeparator();
    mnuTrack->addActions({TrackEraseAll, TrackKill});
    mnuTrack->addSeparator();
    mnuTrack->addAction(TrackStepModeRecord);
    mnuTrack->addSeparator();
    mnuTrack->addAction(TrackProperties);

    mnuSong = bar->addMenu(QStringLiteral("&Song"));
    // The submenu is added before the other Song items and therefore stands first. It is a QMenu
    // and not one of the actions, so it gets its object name separately.
    mnuSongGoTo = mnuSong->addMenu(QStringLiteral("&Go To..."));
    mnuSongGoTo->setObjectName(QStringLiteral("SongGoTo"));
    mnuSongGoTo->addActions({SongGoToStart, SongGoToEnd, SongGoToPosition});
    mnuSong->addAction(SongPlaybackTempo);
    mnuSong->addSeparator();
    mnuSong->addAction(SongProperties);

    mnuWindow = bar->addMenu(QStringLiteral("&Window"));
    // The fixed commands are added once, here. The slot connected below runs before every opening
    // of the menu, so it finds these commands and whatever its last run left behind.
    mnuWindow->addActions({WindowTileHorizontal, WindowTileVertical, WindowCascade, WindowCloseAll, WindowMinimizeAll});
    // The open child windows are listed below the commands.
    connect(mnuWindow, &QMenu::aboutToShow, this, &TMainForm::FillWindowMenu);

    mnuHelp = bar->addMenu(QStringLiteral("&Help"));
    mnuHelp->addActions({HelpContents, HelpSearch, HelpHowToUse});
    mnuHelp->addSeparator();
    mnuHelp->addAction(HelpAbout);
}

// Builds the bar from three panels of fixed size: file buttons, transport buttons and the two
// displays. It uses none of the actions, so it may run before or after CreateMenus, but
// ConnectCommands needs its buttons and PosDisplay. The bar becomes a child of the form and is not
// placed in the window here.
void TMainForm::CreateButtonBar()
{
    pnlButtonBar = new QWidget(this);
    pnlButtonBar->setObjectName(QStringLiteral("pnlButtonBar"));
    pnlButtonBar->setFixedHeight(60);

    pnlFileButtons = new QWidget(pnlButtonBar);
    pnlFileButtons->setFixedSize(60, 60);
    // The four buttons form a two by two grid. Columns and rows start at 2 and 30, and 30 + 28 =
    // 58 leaves the same 2 pixel margin at the far edge of the 60 pixel panel. The icon and the
    // button are given the same size, 20, so change both together.
    btnNew = NewButton(pnlFileButtons, "btnNew", QStringLiteral("Create a new song"), Icons::NewSong(20), {2, 2, 28, 28}, 20);
    btnOpen = NewButton(pnlFileButtons, "btnOpen", QStringLiteral("Open an existing song"), Icons::OpenSong(20),
                        {30, 2, 28, 28}, 20);
    btnSave = NewButton(pnlFileButtons, "btnSave", QStringLiteral("Save the song"), Icons::SaveSong(20), {2, 30, 28, 28}, 20);
    btnPrint = NewButton(pnlFileButtons, "btnPrint", QStringLiteral("Print the selected form"), Icons::Print(20),
                         {30, 30, 28, 28}, 20);

    pnlTransport = new QWidget(pnlButtonBar);
    pnlTransport->setObjectName(QStringLiteral("pnlTransport"));
    pnlTransport->setFixedSize(266, 60);
    // The exclusive group keeps a single transport button down: pressing another one releases the
    // last, and clicking the one that is down leaves it down but still emits clicked. The group
    // does not own the buttons, pnlTransport does.
    TransportGroup = new QButtonGroup(this);
    TransportGroup->setExclusive(true);
    // The index sets both the place and the group id. Buttons are 50 wide with a step of 52, so
    // index 4 starts at 3 + 4 * 52 = 211 and ends at 261, within the panel's 266. A sixth button
    // would need a wider panel.
    const auto transportButton = [this](const char *name, const QString &hint, const QIcon &icon, int index) {
        QToolButton *button = NewButton(pnlTransport, name, hint, icon, {3 + index * 52, 5, 50, 50}, 32);
        button->setCheckable(true);
        // The explicit id makes the group's ids run from 0 for Rewind to 4 for Record. Without it
        // Qt would hand out negative ids of its own.
        TransportGroup->addButton(button, index);
        return button;
    };
    // The hints name the keys that do the same.
    btnRewind = transportButton("btnRewind", QStringLiteral("Rewind (R)"), Icons::Rewind(32), 0);
    btnStop = transportButton("btnStop", QStringLiteral("Stop (S)"), Icons::Stop(32), 1);
    btnPlay = transportButton("btnPlay", QStringLiteral("Play (P)"), Icons::Play(32), 2);
    btnFfwd = transportButton("btnFfwd", QStringLiteral("Fast Forward (F)"), Icons::FastForward(32), 3);
    btnRecord = transportButton("btnRecord", QStringLiteral("Record (D)"), Icons::Record(32), 4);
    // An exclusive group starts with nothing checked, so the first state is set by hand.
    // setChecked does not emit clicked, so no stop command runs.
    btnStop->setChecked(true);
    // The button that is down looks pressed in, darker and framed; the one
    // under the pointer only gets a light outline, so the two are never
    // mistaken for each other.
    pnlTransport->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid transparent; border-radius: 3px; }"
        "QToolButton:hover { border: 1px solid palette(mid); background: palette(light); }"
        "QToolButton:checked { border: 2px inset palette(shadow); background: palette(mid); }"
        "QToolButton:checked:hover { border: 2px inset palette(shadow); background: palette(mid); }"));

    pnlPosDisplay = new QWidget(pnlButtonBar);
    pnlPosDisplay->setObjectName(QStringLiteral("pnlPosDisplay"));
    // The displays are stacked inside 60 pixels: the upper covers 5 to 29, the lower 31 to 55,
    // which leaves a gap of 2 and a margin of 5 above and below.
    pnlPosDisplay->setFixedSize(134, 60);
    PosDisplay = new TPosDisplay(pnlPosDisplay);
    PosDisplay->setObjectName(QStringLiteral("PosDisplay"));
    TimeDisplay = new TTimeDisplay(pnlPosDisplay);
    TimeDisplay->setObjectName(QStringLiteral("TimeDisplay"));
    QFont displayFont = font();
    displayFont.setPixelSize(15);
    displayFont.setBold(true);
    // The two displays are of different classes, and a braced list needs one common type, hence
    // the casts to QWidget.
    for (QWidget *display : {static_cast<QWidget *>(PosDisplay), static_cast<QWidget *>(TimeDisplay)}) {
        display->setFont(displayFont);
        // Works on a copy, so only the text colour changes and the rest of the palette is kept.
        // The local name hides the form's palette() just inside this loop; after it the name means
        // the form's again.
        QPalette palette = display->palette();
        palette.setColor(QPalette::WindowText, QColor(0x00, 0xff, 0x00));
        display->setPalette(palette);
    }
    // Lime figures on black, like the display of a hardware sequencer:
    // lime on the light button face of today's desktops cannot be read.
    const QColor face = palette().color(QPalette::Button);
    const QColor screen(Qt::black);
    PosDisplay->setGeometry(2, 5, 128, 24);
    PosDisplay->SetSpacing(2);
    PosDisplay->SetBevelOuter(TBevelCut::bvLowered);
    PosDisplay->SetAlignment(TAlignment::taCenter);
    // The black goes through different setters. Here SetBackgroundColor takes it and SetColor gets
    // the button face, while the time display gets black through SetColor.
    PosDisplay->SetBackgroundColor(screen);
    PosDisplay->SetColor(face);
    TimeDisplay->setGeometry(2, 31, 128, 24);
    TimeDisplay->SetBevelOuter(TBevelCut::bvLowered);
    TimeDisplay->SetAlignment(TAlignment::taCenter);
    TimeDisplay->SetColor(screen);

    auto *layout = new QHBoxLayout(pnlButtonBar);
    // The bar and its panels are all 60 high, so any margin above or below would leave the panels
    // too little room. The panels carry their own inner margins.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnlFileButtons);
    layout->addWidget(pnlTransport);
    // The stretch takes up all spare width. The panels need 60 + 266 + 134 = 460 pixels, so in a
    // bar 1000 wide it fills 540 and the displays stay at the right edge.
    layout->addStretch(1);
    layout->addWidget(pnlPosDisplay);
}

// Call it once, after CreateActions and CreateButtonBar. A second call would connect everything
// again, and each click would then run its command twice.
void TMainForm::ConnectCommands()
{
    // Every command runs guarded: an error it does not catch itself is shown
    // by the application's error display and the program carries on.
    const auto bind = [this](QAction *action, void (TMainForm::*command)()) {
        // The member pointer is captured by value because the connection outlives this call to
        // bind. The lambda takes no argument, so the checked flag of triggered is dropped. With
        // the form as context object, the connection ends when the form is destroyed.
        connect(action, &QAction::triggered, this, [this, command] { RunGuarded([this, command] { (this->*command)(); }); });
    };
    bind(FileNewSong, &TMainForm::FileNewSongClick);
    bind(FileOpenSong, &TMainForm::FileOpenSongClick);
    // bind accepts only void members without parameters. The lambda calls the function directly
    // and ignores any result.
    connect(FileSaveSong, &QAction::triggered, this, [this] { RunGuarded([this] { SaveSong(); }); });
    connect(FileSaveSongAs, &QAction::triggered, this, [this] { RunGuarded([this] { SaveSongAs(); }); });
    bind(FilePrint, &TMainForm::FilePrintClick);
    bind(FileProperties, &TMainForm::FilePropertiesClick);
    bind(FileExit, &TMainForm::FileExitClick);

    bind(ViewTrackSheet, &TMainForm::ViewTrackSheetClick);
    bind(ViewNoteEditor, &TMainForm::ViewNoteEditorClick);
    bind(ViewEventList, &TMainForm::ViewEventListClick);
    bind(ViewControllerMap, &TMainForm::ViewControllerMapClick);
    bind(ViewTempoMap, &TMainForm::ViewTempoMapClick);

    bind(SongGoToStart, &TMainForm::SongGoToStartClick);
    bind(SongGoToEnd, &TMainForm::SongGoToEndClick);

    bind(WindowTileHorizontal, &TMainForm::WindowTileHorizontalClick);
    bind(WindowTileVertical, &TMainForm::WindowTileVerticalClick);
    bind(WindowCascade, &TMainForm::WindowCascadeClick);
    bind(WindowCloseAll, &TMainForm::WindowCloseAllClick);
    bind(WindowMinimizeAll, &TMainForm::WindowMinimizeAllClick);

    bind(HelpContents, &TMainForm::HelpContentsClick);
    bind(HelpSearch, &TMainForm::HelpSearchClick);
    bind(HelpHowToUse, &TMainForm::HelpHowToUseClick);

    // The file buttons run the menu commands; Save always asks for a name.
    connect(btnNew, &QToolButton::clicked, FileNewSong, &QAction::trigger);
    // The button triggers the action instead of calling the command, so the guard set up above
    // covers it too. The two are linked by this signal alone: disabling the action does not grey
    // the button.
    connect(btnOpen, &QToolButton::clicked, FileOpenSong, &QAction::trigger);
    connect(btnSave, &QToolButton::clicked, FileSaveSongAs, &QAction::trigger);
    connect(btnPrint, &QToolButton::clicked, FilePrint, &QAction::trigger);

    // The transport buttons have no menu item, so they get their own guarded connection. It
    // listens to clicked, not toggled, so code can move the check with setChecked to show a state
    // without running a command. On a real click the group has already moved the check when the
    // command starts.
    const auto bindButton = [this](QToolButton *button, void (TMainForm::*command)()) {
        connect(button, &QToolButton::clicked, this, [this, command] { RunGuarded([this, command] { (this->*command)(); }); });
    };
    bindButton(btnRewind, &TMainForm::btnRewindClick);
    bindButton(btnStop, &TMainForm::btnStopClick);
    bindButton(btnPlay, &TMainForm::btnPlayClick);
    bindButton(btnFfwd, &TMainForm::btnFfwdClick);
    bindButton(btnRecord, &TMainForm::btnRecordClick);
    ConnectEditCommands();
    // This is a stored callback, not a signal connection, so no context object guards the captured
    // form pointer. It holds because the display sits inside the button bar, which the form owns.
    // The inner lambda captures the arguments by reference and must therefore run before this
    // callback returns.
    PosDisplay->SetOnBoxClicked([this](TPosDisplay *, Qt::MouseButton button, Qt::KeyboardModifiers shift, int box) {
        RunGuarded([&] { PosDisplayBoxClicked(button, shift, box); });
    });
}
