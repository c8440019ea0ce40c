// SPDX-License-Identifier: GPL-3.0-or-later
// Keys and menus across the program's windows: the transport keys from every
// child and tool window, access letters that are unique within each menu,
// window and dialog, the File menu's shortcuts, the track sheet's context
// menu on the row clicked, the event list's pop-up commands, the half-open
// selection, the captions after a rename, dialog frames, the help buttons and
// printing the front window.
#include "appFixtures.h"

#include "controls/cmpMidiGrid.h"
#include "engine/cmpMidiPlayer.h"
#include "platform/unitVirtualMidi.h"
#include "util/fmAboutBox.h"
#include "windows/PlaybackTempoForm.h"
#include "windows/fmEventList.h"
#include "windows/fmEventProperties.h"
#include "windows/fmGotoPosition.h"
#include "windows/fmHelp.h"
#include "windows/fmInstruments.h"
#include "windows/fmNoteEditor.h"
#include "windows/fmPatchDetails.h"
#include "windows/fmProgramProperties.h"
#include "windows/fmSelectTrack.h"
#include "windows/fmSongProperties.h"
#include "windows/fmStepMode.h"
#include "windows/fmTakes.h"
#include "windows/fmTrackProperties.h"
#include "windows/fmTracksheet.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>

#include <map>

using namespace AppTest;

namespace {

// The access key of a caption ("&Open" -> Alt+O), empty when it has none.
QKeySequence AccessKey(const QString &caption)
{
    // The result is an empty sequence when the caption has no single ampersand; a doubled "&&" is
    // a literal ampersand and gives no key.
    return QKeySequence::mnemonic(caption);
}

// Every caption with an access key that root shows at once (widgets hidden
// inside it, such as the other pages of a stack, do not count).
std::vector<QString> ShownAccessCaptions(QWidget *root)
{
    std::vector<QString> captions;
    const auto add = [&](const QString &caption) {
        if (!AccessKey(caption).isEmpty())
            captions.push_back(caption);
    };
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    // findChildren lists descendants only, so root is put in front by hand. Without it a call on
    // the menu bar itself would miss the bar's own titles.
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        // Nested windows, closed menus among them, are passed over. isVisibleTo asks whether the
        // widget would show if root did, so root itself need not be on the screen. MDI child
        // windows are not windows in this sense, so their controls do count towards the main
        // window.
        if (w != root && (w->isWindow() || !w->isVisibleTo(root)))
            continue;
        // A label counts only with a buddy, because its access key does nothing but move the focus
        // to that buddy. A tab bar and a menu bar each give one caption per tab or title.
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            add(button->text());
        else if (auto *label = qobject_cast<QLabel *>(w); label && label->buddy())
            add(label->text());
        else if (auto *group = qobject_cast<QGroupBox *>(w))
            add(group->title());
        else if (auto *tabs = qobject_cast<QTabBar *>(w))
            for (int i = 0; i < tabs->count(); ++i)
                add(tabs->tabText(i));
        else if (auto *bar = qobject_cast<QMenuBar *>(w))
            for (QAction *action : bar->actions())
                add(action->text());
    }
    return captions;
}

// Fails naming the captions of root that share an access key.
void ExpectUniqueAccessKeys(QWidget *root, const QString &state)
{
    // Grouping is by the key's text, and mnemonic() ignores case: "&Open" and "Cl&ose" both land
    // under "Alt+O" and are reported as one clash.
    std::map<QString, QStringList> byKey;
    for (const QString &caption : ShownAccessCaptions(root))
        byKey[AccessKey(caption).toString()].append(caption);
    for (const auto &[key, captions] : byKey)
        EXPECT_EQ(captions.size(), 1) << root->windowTitle().toStdString() << " (" << state.toStdString() << "): "
                                      << key.toStdString() << " is " << captions.join(", ").toStdString();
}

// Shows window and checks its access keys in every state of its page
// stacks and tab pages, one stack at a time.
void ExpectUniqueAccessKeysEverywhere(QWidget *window)
{
    window->show();
    QCoreApplication::processEvents();
    ExpectUniqueAccessKeys(window, QStringLiteral("as opened"));
    // A QTabWidget keeps its pages in a QStackedWidget of its own, so this search reaches tab
    // pages as well. Two stacks of 2 and 3 pages give 5 checks, not the 6 combinations.
    for (QStackedWidget *stack : window->findChildren<QStackedWidget *>()) {
        const int was = stack->currentIndex();
        for (int i = 0; i < stack->count(); ++i) {
            stack->setCurrentIndex(i);
            ExpectUniqueAccessKeys(window, stack->objectName() + QStringLiteral(" page %1").arg(i));
        }
        // The opening page is put back so that the next stack is checked against the window as it
        // was opened.
        stack->setCurrentIndex(was);
    }
    window->close();
}

// Every item of menu (and of its submenus) has an access letter of its own.
void ExpectMenuAccessLetters(QMenu *menu)
{
    // The map is local to one call, so a submenu starts afresh and may reuse letters of its parent
    // menu.
    std::map<QString, QStringList> byKey;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        const QKeySequence key = AccessKey(action->text());
        EXPECT_FALSE(key.isEmpty()) << menu->title().toStdString() << ": \"" << action->text().toStdString()
                                    << "\" has no access letter";
        // An item without a letter has already failed above. Leaving it out of the map keeps two
        // such items from being reported as sharing an empty key.
        if (!key.isEmpty())
            byKey[key.toString()].append(action->text());
        if (action->menu())
            ExpectMenuAccessLetters(action->menu());
    }
    for (const auto &[key, captions] : byKey)
        EXPECT_EQ(captions.size(), 1) << menu->title().toStdString() << ": " << key.toStdString() << " is "
                                      << captions.join(", ").toStdString();
}

} // namespace

// Fixture for key and menu tests on a running main window. A test calls StartWithSong first, opens
// views through the form's actions, finds them with NewestView and types with Key.
class WindowKeysTest : public TMainFormTest
{
protected:
    // Opens a song with one "Piano" track of the given number of notes, which the tests reach as
    // track 1, behind control track 0. activateWindow only asks the desktop for activation, while
    // setActiveWindow sets Qt's own active window, on which keyboard focus depends. Events are run
    // after each stage so that the form is settled when it is returned.
    TMainForm &StartWithSong(int notes = 8)
    {
        VirtualMidiService()->ClearAll();
        TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", notes}}))});
        QCoreApplication::processEvents();
        form.activateWindow();
        QApplication::setActiveWindow(&form);
        QCoreApplication::processEvents();
        return form;
    }

    // The view window a View command has just opened (the newest one).
    template <class TForm>
    TForm *NewestView(TMainForm &form)
    {
        // Creation order lists the oldest window first, so the last match kept is the newest; with
        // no match the result is null. A base class matches all its descendants:
        // NewestView<TQuarvelForm> finds a tempo map only while no other view of that family has
        // been opened after it.
        TForm *found = nullptr;
        for (QMdiSubWindow *window : form.MdiArea()->subWindowList(QMdiArea::CreationOrder))
            if (auto *view = qobject_cast<TForm *>(window))
                found = view;
        return found;
    }

    // A key as the desktop delivers it to top-level window.
    static void Key(QWidget *window, Qt::Key key)
    {
        // The key goes to the native window, so Qt picks the receiving widget by focus, as for a
        // real key press. windowHandle() belongs to a top-level window that has been created, so
        // an MDI child cannot be passed here; its keys go through the main window.
        QTest::keyClick(window->windowHandle(), key);
        QCoreApplication::processEvents();
    }
};

// Each window gets the same round of keys: P plays, F fast forwards, S stops and R returns to the
// start. A round ends stopped at position 0, which is the state the next one begins from.
TEST_F(WindowKeysTest, EveryChildAndToolWindowPassesTheTransportKeysOn)
{
    TMainForm &form = StartWithSong();
    struct TCase
    {
        const char *Name;
        // Null for the track sheet, which is already open once the song is loaded.
        QAction *Opens;
        // The window that has the keyboard once it is open.
        std::function<QWidget *()> Window;
        // True for a separate top-level window, which receives keys itself and is closed after its
        // round. False for an MDI child, which is typed at through the main window.
        bool Tool;
    };
    // The windows are looked up by function because they do not exist until their action has been
    // triggered. The order matters too: both maps are found as the newest TQuarvelForm, so each
    // lookup must follow directly on its own opening.
    const TCase cases[] = {
        {"track sheet", nullptr, [] { return static_cast<QWidget *>(Tracksheet.data()); }, false},
        {"event list", form.ViewEventList, [&] { return NewestView<TEventListForm>(form); }, false},
        {"note editor", form.ViewNoteEditor, [&] { return NewestView<TNoteEditorForm>(form); }, false},
        {"tempo map", form.ViewTempoMap, [&] { return NewestView<TQuarvelForm>(form); }, false},
        {"controller map", form.ViewControllerMap, [&] { return NewestView<TQuarvelForm>(form); }, false},
        {"takes", form.ViewTakes, [&] { return static_cast<QWidget *>(form.TakesWindow()); }, true},
        {"playback tempo", form.SongPlaybackTempo, [] { return static_cast<QWidget *>(fmPlaybackTempo.data()); },
         true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Opens)
            c.Opens->trigger();
        QCoreApplication::processEvents();
        QWidget *window = c.Window();
        ASSERT_NE(window, nullptr);
        QWidget *keyWindow = &form;
        if (c.Tool) {
            window->activateWindow();
            QApplication::setActiveWindow(window);
            keyWindow = window;
        } else {
            form.MdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow *>(window));
        }
        QCoreApplication::processEvents();
        // In the main window the keys go to the control that has the focus,
        // which must be the child window's.
        if (!c.Tool) {
            // A null focus widget fails here as well. Without this check the keys could work
            // merely because some other control had the focus.
            ASSERT_TRUE(window->isAncestorOf(form.focusWidget())) << "the keyboard is elsewhere";
        }

        Key(keyWindow, Qt::Key_P);
        EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psPlaying);
        Key(keyWindow, Qt::Key_F);
        EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psFastForwarding);
        Key(keyWindow, Qt::Key_S);
        EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
        // The player is moved off the start while stopped; from position 0 the R key would prove
        // nothing.
        form.MidiPlayer().SetPosition(360);
        Key(keyWindow, Qt::Key_R);
        EXPECT_EQ(form.PlayPosition(), 0);
        if (c.Tool)
            window->close();
        QCoreApplication::processEvents();
    }
}

// The counterpart of the test above: a focused text box in a tool window keeps the letter P, and
// playback does not start.
TEST_F(WindowKeysTest, LettersTypedIntoAToolWindowsTextBoxStayText)
{
    TMainForm &form = StartWithSong();
    form.ViewTakes->trigger();
    QWidget *takes = form.TakesWindow();
    ASSERT_NE(takes, nullptr);
    // The takes window owns the box as its parent. A child added to a window already on the screen
    // stays hidden until it is shown, and a hidden box could not hold the focus.
    auto *box = new QLineEdit(takes);
    box->show();
    takes->activateWindow();
    QApplication::setActiveWindow(takes);
    box->setFocus();
    QCoreApplication::processEvents();
    Key(takes, Qt::Key_P);
    EXPECT_EQ(box->text(), QStringLiteral("p"));
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
}

// Two views are opened first so that the Window menu has entries to list and there are pop-up
// menus to check. Emitting aboutToShow runs the menu's handlers without popping it up.
TEST_F(WindowKeysTest, EveryMenuItemHasAnAccessLetterOfItsOwn)
{
    TMainForm &form = StartWithSong();
    form.ViewEventList->trigger();
    form.ViewNoteEditor->trigger();
    QCoreApplication::processEvents();
    // The Window menu lists the open windows when it opens.
    emit form.mnuWindow->aboutToShow();
    ExpectUniqueAccessKeys(form.menuBar(), QStringLiteral("menu bar"));
    for (QAction *action : form.menuBar()->actions())
        if (action->menu())
            ExpectMenuAccessLetters(action->menu());
    // The pop-up menus of the track sheet and the views.
    int popups = 0;
    for (QMdiSubWindow *window : form.MdiArea()->subWindowList())
        for (QMenu *menu : window->findChildren<QMenu *>()) {
            ExpectMenuAccessLetters(menu);
            ++popups;
        }
    // Guards against an empty pass: had the search found no pop-up menus, the loop above would
    // have checked nothing.
    EXPECT_GE(popups, 3);

    // The View menu's letters reach what they name.
    EXPECT_EQ(AccessKey(form.ViewTakes->text()), QKeySequence(Qt::ALT | Qt::Key_K));
    EXPECT_EQ(AccessKey(form.ViewTempoMap->text()), QKeySequence(Qt::ALT | Qt::Key_T));
    EXPECT_EQ(AccessKey(form.ViewNoteEditor->text()), QKeySequence(Qt::ALT | Qt::Key_N));
    EXPECT_FALSE(AccessKey(form.SongPlaybackTempo->text()).isEmpty());
}

TEST_F(WindowKeysTest, TheFileMenuHasTheDesktopsShortcuts)
{
    TMainForm &form = StartWithSong();
    EXPECT_EQ(form.FileNewSong->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    EXPECT_EQ(form.FileOpenSong->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(form.FileSaveSong->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    EXPECT_EQ(form.FileSaveSongAs->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    EXPECT_EQ(form.FileExit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Typed, Ctrl+O runs File, Open Song.
    FileAnswers.push_back(std::nullopt);
    // The file dialog's answer has to be queued before the key is sent, since the command asks for
    // it while the key is handled.
    QTest::keyClick(form.windowHandle(), Qt::Key_O, Qt::ControlModifier);
    QCoreApplication::processEvents();
    ASSERT_EQ(FileDialogs.size(), 1u);
    EXPECT_EQ(FileDialogs[0].Title, QStringLiteral("Open Song"));
    // The letter typed with Ctrl must not have acted as a transport key.
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
}

TEST_F(WindowKeysTest, EveryDialogAndWindowHasUniqueAccessKeys)
{
    TMainForm &form = StartWithSong();
    // The temporary pointer lives until the end of the statement, so each dialog exists throughout
    // its check and is destroyed before the next one is made.
    ExpectUniqueAccessKeysEverywhere(std::make_unique<TfmEditEvent>(&form).get());
    ExpectUniqueAccessKeysEverywhere(std::make_unique<TSongPropertiesForm>(&form).get());
    ExpectUniqueAccessKeysEverywhere(std::make_unique<TGotoPositionForm>(&form).get());
    ExpectUniqueAccessKeysEverywhere(std::make_unique<TTrackPropertiesForm>(&form).get());
    ExpectUniqueAccessKeysEverywhere(std::make_unique<TProgramProperties>(form, &form).get());
    ExpectUniqueAccessKeysEverywhere(std::make_unique<TInstrumentsForm>(&form).get());
    ExpectUniqueAccessKeysEverywhere(std::make_unique<TPatchDetailsForm>(&form).get());
    ExpectUniqueAccessKeysEverywhere(std::make_unique<TSelectTrackForm>(&form).get());
    ExpectUniqueAccessKeysEverywhere(std::make_unique<TfmStdAboutBox>(&form).get());
    ExpectUniqueAccessKeysEverywhere(std::make_unique<THelpForm>(&form).get());
    ExpectUniqueAccessKeysEverywhere(std::make_unique<TTakesForm>(&form).get());
    ExpectUniqueAccessKeysEverywhere(std::make_unique<TStepModeForm>(&form).get());
    ExpectUniqueAccessKeysEverywhere(std::make_unique<TfmPlaybackTempo>(&form).get());
    // The main window with its menu bar, and each child window.
    form.ViewEventList->trigger();
    form.ViewNoteEditor->trigger();
    form.ViewTempoMap->trigger();
    form.ViewControllerMap->trigger();
    QCoreApplication::processEvents();
    // This pass takes in the controls of the open child windows, so their letters are compared
    // with the menu bar's and with each other's. The loop after it repeats the check on each child
    // alone.
    ExpectUniqueAccessKeys(&form, QStringLiteral("main window"));
    for (QMdiSubWindow *window : form.MdiArea()->subWindowList())
        ExpectUniqueAccessKeys(window, window->windowTitle());
}

TEST_F(WindowKeysTest, EventPropertiesOfAMetaEventReachTypeAndBytesApart)
{
    TMainForm &form = StartWithSong();
    TfmEditEvent dialog(&form);
    // The tempo change of the control track.
    TMidiTrackStream *control = form.MidiData().GetTrack(0);
    // Status 0xFF marks a meta event, and the first byte of its block is the meta type, 0x51 being
    // Set Tempo. The last match wins; -1 remains when there is none and stops the test.
    int tempo = -1;
    for (int i = 0; i < control->EventCount(); ++i)
        if (control->GetEvent(i)->Data.Status == 0xFF && control->BlockData(control->GetEvent(i))[0] == 0x51)
            tempo = i;
    ASSERT_GE(tempo, 0);
    ASSERT_TRUE(dialog.LoadEvent(&form.MidiData(), 0, tempo));
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QCoreApplication::processEvents();
    // QApplication::focusWidget() reports a widget only in the active window, hence the activation
    // before the keys are sent.
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Y, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget *>(dialog.edMetaType));
    QTest::keyClick(dialog.windowHandle(), Qt::Key_X, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget *>(dialog.edMetaData));
    // A second Alt+Y stays on the type: typing there changes no bytes.
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Y, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget *>(dialog.edMetaType));
}

TEST_F(WindowKeysTest, RightClickingATrackSheetRowMakesItCurrentBeforeTheMenu)
{
    VirtualMidiService()->ClearAll();
    Start({SongFile("three.mid", Format1Song({{"Piano", 2}, {"Bass", 2}, {"Lead", 2}}))});
    QCoreApplication::processEvents();
    auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
    ASSERT_NE(sheet, nullptr);
    Form->MdiArea()->setActiveSubWindow(sheet);
    // Track 0 is the control track, so Piano, Bass and Lead are tracks 1 to 3. Starting on 1 makes
    // the later change to 3 visible.
    ASSERT_EQ(Form->CurrentTrack(), 1);
    // The menu opens on the right button; it is closed again at once.
    QTimer::singleShot(0, [sheet] { sheet->PopupMenu1->close(); });
    // Column 1, row 2: rows count from 0 and leave out the control track, so row 2 is track 3. The
    // closing timer is queued before the click, because a menu that runs its own event loop would
    // otherwise hold the test here.
    QTest::mouseClick(sheet->dgTracks->viewport(), Qt::RightButton, {}, sheet->dgTracks->CellRect(1, 2).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(Form->CurrentTrack(), 3);
    EXPECT_EQ(sheet->dgTracks->Row(), 2);
    // Properties from that menu would now open track 3.
    EXPECT_TRUE(sheet->poEventList->isEnabled());
    // Covers the case where the timer fired before the menu was up; closing a hidden menu changes
    // nothing.
    sheet->PopupMenu1->close();
}

TEST_F(WindowKeysTest, TheEventListsDeleteRemovesTheSelectedEventsAndInsertIsOffered)
{
    TMainForm &form = StartWithSong(4);
    form.ViewEventList->trigger();
    QCoreApplication::processEvents();
    TEventListForm *list = NewestView<TEventListForm>(form);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->poInsert()->isEnabled());
    // Piano: name, program, then notes at 0, 180, 360, 540 (on, off each),
    // end of track. Rows 4 to 5 are the second note's on and off... select
    // the second note-on (row 4) and the third note-on (row 6).
    TMidiTrackStream *track = form.MidiData().GetTrack(1);
    const int events = track->EventCount();
    // Name and program, 4 notes of two events each and the end of track: 2 + 8 + 1 = 11. Grid rows
    // match event indexes, so row 4 is event 4.
    ASSERT_EQ(events, 11);
    TMidiGrid *grid = list->MidiGrid1();
    grid->SetRow(4);
    // Shift+Down extends the selection from the anchor row: 4 to 5, then 4 to 6, both ends
    // included.
    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_EQ(grid->SelectionTop(), 4);
    ASSERT_EQ(grid->SelectionBottom(), 6);
    list->poDelete()->trigger();
    // Rows 4 to 6 are the on and off of the note at 180 and the on at 360:
    // the note at 360 goes with its off too.
    EXPECT_EQ(track->EventCount(), events - 4);
    std::vector<int32_t> noteOns;
    // The upper four bits of the status are the message type, the lower four the channel, so the
    // mask finds note-ons on any channel.
    for (int i = 0; i < track->EventCount(); ++i)
        if ((track->GetEvent(i)->Data.Status & 0xF0) == 0x90)
            noteOns.push_back(track->GetEvent(i)->Time);
    EXPECT_EQ(noteOns, (std::vector<int32_t>{0, 540}));
    // The grid must have followed the deletion; a stale row count would leave rows pointing past
    // the last event.
    EXPECT_EQ(grid->RowCount(), track->EventCount());
    EXPECT_TRUE(form.MidiData().IsModified());
}

TEST_F(WindowKeysTest, ASelectionFromBarLineToBarLineHoldsThatBarAlone)
{
    // Quarter notes on every beat, 4/4 at 180 ticks a quarter: a bar is 720.
    TMainForm &form = StartWithSong(12);
    form.MdiArea()->setActiveSubWindow(Tracksheet);
    TMidiTrackStream *track = form.MidiData().GetTrack(1);
    // The start is included and the end is not: the note at 720 goes, the one at 1440 stays.
    form.SetSelectionStart(720);
    form.SetSelectionEnd(1440);
    const int events = track->EventCount();
    form.EditCut->trigger();
    // The four notes of the second bar, on and off: 8 events.
    EXPECT_EQ(track->EventCount(), events - 8);
    std::vector<int32_t> noteOns;
    for (int i = 0; i < track->EventCount(); ++i)
        if ((track->GetEvent(i)->Data.Status & 0xF0) == 0x90)
            noteOns.push_back(track->GetEvent(i)->Time);
    // Cutting leaves a gap: the third bar still begins at 1440 instead of moving back to 720.
    EXPECT_EQ(noteOns, (std::vector<int32_t>{0, 180, 360, 540, 1440, 1620, 1800, 1980}));
}

TEST_F(WindowKeysTest, CaptionsFollowARenamedTrack)
{
    TMainForm &form = StartWithSong();
    form.ViewNoteEditor->trigger();
    form.ViewControllerMap->trigger();
    form.ViewEventList->trigger();
    QCoreApplication::processEvents();
    QStringList before;
    // The cast leaves out the track sheet, which is also in the list but is no track view, so
    // exactly the three views opened above remain.
    for (QMdiSubWindow *window : form.MdiArea()->subWindowList())
        if (qobject_cast<TQuarvelForm *>(window))
            before << window->windowTitle();
    ASSERT_EQ(before.size(), 3);
    for (const QString &caption : before)
        ASSERT_TRUE(caption.startsWith(QStringLiteral("Piano - "))) << caption.toStdString();

    form.MidiData().GetTrack(1)->SetName("Organ");
    // Setting the name changes only the song data here; SongChanged is the call after which the
    // open windows must show it, without being reopened.
    form.SongChanged();
    for (QMdiSubWindow *window : form.MdiArea()->subWindowList())
        if (qobject_cast<TQuarvelForm *>(window)) {
            EXPECT_TRUE(window->windowTitle().startsWith(QStringLiteral("Organ - Track 1 - ")))
                << window->windowTitle().toStdString();
        }
}

TEST_F(WindowKeysTest, TheWindowAreaScrollsToAChildWindowOutsideIt)
{
    TMainForm &form = StartWithSong();
    form.resize(form.minimumWidth(), 300);
    QCoreApplication::processEvents();
    QMdiSubWindow *sheet = Tracksheet;
    ASSERT_NE(sheet, nullptr);
    // Placed 100 pixels beyond the right and bottom edges, the sheet lies wholly outside the
    // visible area, so both scroll bars are needed.
    sheet->move(form.MdiArea()->viewport()->width() + 100, form.MdiArea()->viewport()->height() + 100);
    QCoreApplication::processEvents();
    // The scroll range may be updated only after further events, so it is polled. A QMdiArea keeps
    // its scroll bars off by default, so this also depends on the main window having turned them
    // on.
    ASSERT_TRUE(WaitFor([&] { return form.MdiArea()->horizontalScrollBar()->maximum() > 0; }));
    EXPECT_TRUE(form.MdiArea()->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(form.MdiArea()->verticalScrollBar()->isVisible());
}

TEST_F(WindowKeysTest, DialogsHaveNeitherMinimiseNorMaximiseButtons)
{
    TMainForm &form = StartWithSong();
    // The dialogs have the form as parent but are owned by this vector. It is destroyed at the end
    // of the test, and each dialog then takes itself off its parent's list of children, so none is
    // deleted twice.
    std::vector<std::unique_ptr<QWidget>> dialogs;
    dialogs.push_back(std::make_unique<TfmEditEvent>(&form));
    dialogs.push_back(std::make_unique<TSongPropertiesForm>(&form));
    dialogs.push_back(std::make_unique<TGotoPositionForm>(&form));
    dialogs.push_back(std::make_unique<TTrackPropertiesForm>(&form));
    dialogs.push_back(std::make_unique<TProgramProperties>(form, &form));
    dialogs.push_back(std::make_unique<TInstrumentsForm>(&form));
    dialogs.push_back(std::make_unique<TPatchDetailsForm>(&form));
    dialogs.push_back(std::make_unique<TSelectTrackForm>(&form));
    dialogs.push_back(std::make_unique<TfmStdAboutBox>(&form));
    dialogs.push_back(std::make_unique<TfmPlaybackTempo>(&form));
    for (const auto &dialog : dialogs) {
        const Qt::WindowFlags flags = dialog->windowFlags();
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        // Without the customise flag the desktop gives a window every button.
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        // With the customise flag Qt adds no default hints, so the close button and title bar must
        // be asked for by name.
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
    }
}

TEST_F(WindowKeysTest, TheHelpWindowFitsTheScreen)
{
    // On a large screen the wanted size comes back unchanged. On 640x480 it must shrink to at most
    // 624x432, which leaves 16 and 48 pixels spare.
    EXPECT_EQ(THelpForm::FittingSize({760, 540}, {1920, 1080}), QSize(760, 540));
    const QSize small = THelpForm::FittingSize({760, 540}, {640, 480});
    EXPECT_LE(small.width(), 640 - 16);
    EXPECT_LE(small.height(), 480 - 48);
    THelpForm help;
    const QSize available = help.screen()->availableGeometry().size();
    // The expected size is worked out from the screen the test runs on, so the check holds on
    // small and large screens alike.
    EXPECT_EQ(help.size(), THelpForm::FittingSize({760, 540}, available));
}

TEST_F(WindowKeysTest, HelpButtonsOpenTheirDialogsPage)
{
    TMainForm &form = StartWithSong();
    struct TCase
    {
        // Returns a new dialog that the caller owns; the loop takes it into a unique_ptr, so it is
        // gone before the next case.
        std::function<QDialog *()> Make;
        const char *ButtonName;
        const char *Page;
    };
    const TCase cases[] = {
        {[&] { return new TSongPropertiesForm(&form); }, "btnHelp", "song-properties.html"},
        {[&] { return new TTrackPropertiesForm(&form); }, "btnHelp", "track-properties.html"},
        {[&] { return new TSelectTrackForm(&form); }, "BitBtn3", "select-track.html"},
    };
    for (const TCase &c : cases) {
        std::unique_ptr<QDialog> dialog(c.Make());
        SCOPED_TRACE(c.Page);
        dialog->show();
        auto *button = dialog->findChild<QAbstractButton *>(QString::fromLatin1(c.ButtonName));
        ASSERT_NE(button, nullptr);
        button->click();
        // The search is among the dialog's descendants, so the help window must be a child of the
        // dialog. That matters for a modal dialog, which blocks input to windows outside its own
        // family.
        auto *help = dialog->findChild<THelpForm *>();
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
        // Only the file name is compared, as the folder depends on where the help pages are
        // installed. The text check after it shows that the page was really loaded.
        EXPECT_EQ(QFileInfo(help->CurrentFile()).fileName(), QString::fromLatin1(c.Page));
        EXPECT_FALSE(help->Browser()->toPlainText().isEmpty());
        EXPECT_TRUE(Messages.empty());
    }
}

TEST_F(WindowKeysTest, PrintWritesTheFrontWindowsViewToAPdf)
{
    TMainForm &form = StartWithSong();
    form.ViewNoteEditor->trigger();
    QCoreApplication::processEvents();
    QPrinter printer;
    // Output as PDF to a named file needs no real printer. PrintFrontWindow is handed the printer
    // directly and so passes by the dialog.
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString file = QString::fromStdString(Songs.File("view.pdf"));
    printer.setOutputFileName(file);
    form.PrintFrontWindow(printer);
    QFile pdf(file);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    // A bare header would satisfy the check above; the size asks for some page content as well.
    EXPECT_GT(bytes.size(), 1000);
    // The menu command asks through the printer dialog first; cancelled, it
    // prints nothing.
    form.FilePrint->trigger();
    // Exactly one dialog: the menu command's. The direct call further up must not have opened any.
    EXPECT_EQ(PrintDialogs, 1);
}
