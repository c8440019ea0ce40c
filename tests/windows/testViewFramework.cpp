// SPDX-License-Identifier: GPL-3.0-or-later
// The frame of the view windows and the main window's side of it:
// registration, the two notifications, the Synchronize button, captions,
// the bar views' stretch buttons and the Window menu.
#include "appFixtures.h"

#include "controls/cmpTimerSpeedButton.h"
#include "platform/unitClipboard.h"
#include "windows/fmBar.h"
#include "windows/fmHelp.h"

#include <QMdiArea>
#include <QMenu>
#include <QPointer>
#include <QToolButton>

using namespace AppTest;

// Checks how the main window keeps its view windows: AddChildWindow registers a view, position and
// content notifications then reach it, and closing takes it off the list. TRecordingForm counts
// the updates it receives, which lets the tests tell the two kinds apart. AutoSynchronize is
// shared state read during creation, so it is set before Create, and a synchronised view already
// has one position update when it is registered. Closed views are deleted later from the event
// queue, so tests that check for deletion flush that queue and watch a QPointer.
class ViewFrameworkTest : public TMainFormTest
{
protected:
    // Registers with the fixture's Form, so Start must have been called first.
    TRecordingForm *AddView(bool synchronize)
    {
        AutoSynchronize = synchronize;
        auto *view = TQuarvelForm::Create<TRecordingForm>();
        Form->AddChildWindow(view);
        return view;
    }
};

TEST_F(ViewFrameworkTest, AViewRegistersWhenShownAndUnregistersWhenClosed)
{
    TMainForm &form = Start();
    auto *view = TQuarvelForm::Create<TRecordingForm>();
    EXPECT_TRUE(form.ChildWindows().isEmpty());
    form.AddChildWindow(view);
    EXPECT_EQ(form.ChildWindows(), QList<TQuarvelForm *>({view}));

    QPointer<TRecordingForm> watch(view);
    view->close();
    EXPECT_TRUE(form.ChildWindows().isEmpty());
    // Closing takes the view off the list at once but only queues its deletion. Deferred deletes
    // are asked for by type because a test body does not return to an event loop that would run
    // them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}

TEST_F(ViewFrameworkTest, AutoSynchronizeDecidesHowANewViewStarts)
{
    TMainForm &form = Start();
    AutoSynchronize = true;
    auto *synced = TQuarvelForm::Create<TRecordingForm>();
    // Already at the play position before it is shown or registered.
    EXPECT_TRUE(synced->Synchronize());
    // This update comes from creation alone, since nothing has been notified yet.
    EXPECT_EQ(synced->PositionUpdates, 1);
    form.AddChildWindow(synced);
    EXPECT_TRUE(synced->btnAnimate()->isChecked());

    AutoSynchronize = false;
    auto *free = TQuarvelForm::Create<TRecordingForm>();
    EXPECT_FALSE(free->Synchronize());
    EXPECT_EQ(free->PositionUpdates, 0);
    form.AddChildWindow(free);
    EXPECT_FALSE(free->btnAnimate()->isChecked());

    // Pressing the button brings the view to the play position at once.
    QTest::mouseClick(free->btnAnimate(), Qt::LeftButton);
    EXPECT_TRUE(free->Synchronize());
    EXPECT_EQ(free->PositionUpdates, 1);
    // Releasing it stops position updates, not redraws.
    QTest::mouseClick(free->btnAnimate(), Qt::LeftButton);
    EXPECT_FALSE(free->Synchronize());
    // A position notice followed by a content notice. The position count stays at the 1 from
    // pressing the button, and the content count goes from 0 to 1, so the first call did not count
    // as content either.
    form.NotifyChildren(true);
    form.SongChanged();
    EXPECT_EQ(free->PositionUpdates, 1);
    EXPECT_EQ(free->ContentUpdates, 1);
}

TEST_F(ViewFrameworkTest, PositionChangesReachOnlySynchronisedViewsContentChangesReachAll)
{
    Start();
    TRecordingForm *a = AddView(true);
    TRecordingForm *b = AddView(false);
    TRecordingForm *c = AddView(true);
    // The two synchronised views were already updated once when created, which would hide whether
    // the notice below arrived.
    for (TRecordingForm *view : {a, b, c})
        view->PositionUpdates = 0;

    Form->NotifyChildren(true);
    EXPECT_EQ(a->PositionUpdates, 1);
    EXPECT_EQ(b->PositionUpdates, 0);
    EXPECT_EQ(c->PositionUpdates, 1);

    // Both calls are content notices, so every view ends at 2, including the one that is not
    // synchronised. The position notice above added nothing to this count.
    Form->NotifyChildren(false);
    Form->SongChanged();
    for (TRecordingForm *view : {a, b, c})
        EXPECT_EQ(view->ContentUpdates, 2);
    EXPECT_EQ(Form->ChildWindows(), QList<TQuarvelForm *>({a, b, c}));
}

TEST_F(ViewFrameworkTest, ClosedViewsHearNothingMore)
{
    Start();
    TRecordingForm *a = AddView(true);
    TRecordingForm *b = AddView(true);
    b->close();
    Form->NotifyChildren(false);
    EXPECT_EQ(a->ContentUpdates, 1);
    // Reading the closed view is valid here only because its deletion is still queued. No events
    // may be processed between close and this line.
    EXPECT_EQ(b->ContentUpdates, 0);
}

TEST_F(ViewFrameworkTest, TrackCaptions)
{
    Start({SongFile("caption.mid", Format1Song({{"Piano", 1}, {"", 1}}))});
    TRecordingForm *view = AddView(false);
    struct TCase
    {
        const char *Kind;
        int Track;
        const char *Caption;
    };
    // The song has tracks 0 to 2. An existing track puts its name in front even when that name is
    // empty, hence the leading " - " for track 2. Tracks 3 and -1 do not exist, so the name and
    // its separator are both left out.
    const TCase cases[] = {
        {"Tempo Map", 0, "Control - Track 0 - Tempo Map"},
        {"Note Editor", 1, "Piano - Track 1 - Note Editor"},
        {"Event List", 2, " - Track 2 - Event List"},
        {"Note Editor", 3, "Track 3 - Note Editor"},
        {"Volume", -1, "Track -1 - Volume"},
    };
    for (const TCase &c : cases) {
        view->SetTrackCaption(QString::fromLatin1(c.Kind), c.Track);
        EXPECT_EQ(view->windowTitle(), QString::fromLatin1(c.Caption));
    }
}

TEST_F(ViewFrameworkTest, TheToolStripButtonsKeepToTheRightEdge)
{
    TMainForm &form = Start();
    AutoSynchronize = true;
    auto *bar = TQuarvelForm::Create<TBarForm>();
    form.AddChildWindow(bar);
    EXPECT_EQ(bar->ToolStrip()->height(), 26);
    EXPECT_EQ(bar->widget()->size(), QSize(534, 345));
    const auto check = [bar] {
        // Read afresh at each call, so the same check serves before and after the resize. In a
        // strip 534 wide, the Synchronize button starts at 534 - 21 - 2 = 511 and the Expand
        // button at 490, directly beside it. The Shrink button stays at 3 whatever the width.
        const int width = bar->ToolStrip()->width();
        EXPECT_EQ(bar->btnAnimate()->geometry(), QRect(width - 21 - 2, 3, 21, 21));
        EXPECT_EQ(bar->RStretcher()->geometry(), QRect(width - 2 * 21 - 2, 3, 21, 21));
        EXPECT_EQ(bar->LStretcher()->geometry(), QRect(3, 3, 21, 21));
    };
    check();
    bar->resize(bar->width() + 57, bar->height());
    QCoreApplication::processEvents();
    check();

    EXPECT_EQ(bar->LStretcher()->toolTip(), QStringLiteral("Shrink"));
    EXPECT_EQ(bar->RStretcher()->toolTip(), QStringLiteral("Expand"));
    EXPECT_TRUE(bar->RStretcher()->TimeBtnState().testFlag(TTimerSpeedButton::tbAllowTimer));
    EXPECT_EQ(bar->btnAnimate()->toolTip(), QStringLiteral("Synchronize"));
    EXPECT_TRUE(bar->Synchronize());
}

TEST_F(ViewFrameworkTest, CloseAllClosesTheViewsAndToolWindowsButNotTheHelp)
{
    TMainForm &form = Start();
    QPointer<TRecordingForm> a = AddView(true);
    QPointer<TRecordingForm> b = AddView(false);
    auto *tool = new QWidget(&form, Qt::Tool);
    // Makes closing delete the window, so the QPointer going null shows that it was closed and not
    // just hidden.
    tool->setAttribute(Qt::WA_DeleteOnClose);
    tool->show();
    QPointer<QWidget> toolWatch(tool);
    form.HelpContents->trigger();
    ASSERT_NE(form.HelpForm(), nullptr);

    form.WindowCloseAll->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(a.isNull());
    EXPECT_TRUE(b.isNull());
    EXPECT_TRUE(toolWatch.isNull());
    EXPECT_TRUE(form.ChildWindows().isEmpty());
    EXPECT_TRUE(form.HelpForm()->isVisible());
}

TEST_F(ViewFrameworkTest, ClosingTheSongClosesAndDestroysTheViews)
{
    TMainForm &form = Start();
    QPointer<TRecordingForm> view = AddView(true);
    EXPECT_TRUE(form.CloseSong());
    // No deferred deletes are flushed here, unlike after closing a single view: CloseSong must
    // have destroyed the views by the time it returns.
    EXPECT_TRUE(view.isNull());
    EXPECT_TRUE(form.ChildWindows().isEmpty());
}

TEST_F(ViewFrameworkTest, MinimizeAllAndTiling)
{
    TMainForm &form = Start();
    form.resize(900, 700);
    TRecordingForm *a = AddView(false);
    TRecordingForm *b = AddView(false);
    // Tiling fills the viewport of the MDI area, which is smaller than the form, so expected sizes
    // are taken from it.
    const QRect area = form.MdiArea()->viewport()->rect();

    form.WindowTileVertical->trigger();
    // The division rounds down and the second view takes the odd pixel. In an area 801 wide, the
    // first covers 0 to 399 and the second 400 to 800. QRect's right edge is inclusive, hence the
    // width - 1 below.
    EXPECT_EQ(a->geometry(), QRect(0, 0, area.width() / 2, area.height()));
    EXPECT_EQ(b->geometry().left(), area.width() / 2);
    EXPECT_EQ(b->geometry().right(), area.width() - 1);

    form.WindowTileHorizontal->trigger();
    EXPECT_EQ(a->geometry(), QRect(0, 0, area.width(), area.height() / 2));
    EXPECT_EQ(b->geometry().top(), area.height() / 2);

    form.WindowMinimizeAll->trigger();
    EXPECT_TRUE(a->isMinimized());
    EXPECT_TRUE(b->isMinimized());
}

TEST_F(ViewFrameworkTest, TheWindowMenuListsTheOpenViews)
{
    TMainForm &form = Start();
    TRecordingForm *a = AddView(false);
    a->setWindowTitle(QStringLiteral("Piano - Track 1 - Note Editor"));
    TRecordingForm *b = AddView(false);
    b->setWindowTitle(QStringLiteral("Control - Track 0 - Tempo Map"));
    form.MdiArea()->setActiveSubWindow(b);

    // The list is filled in when the menu is about to show. Emitting the signal by hand runs that
    // step without opening a popup.
    emit form.mnuWindow->aboutToShow();
    QStringList listed;
    QAction *first = nullptr;
    // Only the entries for views are checkable, which sets them apart from the menu's fixed
    // commands. The " *" marks the checked one, so text, order and active view are compared in one
    // go.
    for (QAction *action : form.mnuWindow->actions())
        if (action->isCheckable()) {
            listed << action->text() + (action->isChecked() ? QStringLiteral(" *") : QString());
            if (!first)
                first = action;
        }
    EXPECT_EQ(listed, QStringList({"&1 Piano - Track 1 - Note Editor", "&2 Control - Track 0 - Tempo Map *"}));
    ASSERT_NE(first, nullptr);
    // The second view is active at this point, so the entry has to switch windows for the next
    // check to pass.
    first->trigger();
    EXPECT_EQ(form.MdiArea()->activeSubWindow(), a);

    // Shown again, the list is rebuilt, not appended.
    emit form.mnuWindow->aboutToShow();
    int count = 0;
    for (QAction *action : form.mnuWindow->actions())
        count += action->isCheckable();
    EXPECT_EQ(count, 2);
}

TEST_F(ViewFrameworkTest, EditOperationsWorkOnTheCurrentTrackAndTheSelection)
{
    // Lives on the stack, so the global clipboard must be set back to null before the test ends or
    // it would point at a destroyed object.
    TMemoryClipboard clipboard;
    SetClipboard(&clipboard);
    TMainForm &form = Start({SongFile("edit.mid", Format1Song({{"Piano", 4}}))});
    TRecordingForm *view = AddView(false);
    TMidiTrackStream *track = form.MidiData().GetTrack(1);
    const int events = track->EventCount();
    form.SetSelectionStart(0);
    // The end is exclusive: 0 to 360 covers ticks 0 to 359, which is why the payloads below are
    // read up to 359. That takes in the first two of the four notes, at ticks 0 and 180.
    form.SetSelectionEnd(360);

    view->Copy();
    EXPECT_TRUE(clipboard.HasFormat("QuarvelMidiTrackData"));
    EXPECT_EQ(track->EventCount(), events);

    // Paste over the copied selection puts the same events back.
    const std::vector<uint8_t> copied = track->ClipboardPayload(0, 359);
    // An unchanged count shows that the paste replaced the range instead of adding to it, and
    // equal payloads show that the content is the same.
    view->Paste();
    EXPECT_EQ(track->EventCount(), events);
    EXPECT_EQ(track->ClipboardPayload(0, 359), copied);

    view->Delete();
    EXPECT_LT(track->EventCount(), events);

    // Without such a track nothing happens.
    form.SetCurrentTrack(7);
    // Track 7 lies beyond the song's two tracks, while the clipboard still holds the copied data.
    // The paste must neither fall back on track 1 nor add tracks to reach number 7.
    const int before = track->EventCount();
    view->Paste();
    EXPECT_EQ(track->EventCount(), before);
    EXPECT_EQ(form.MidiData().TrackCount(), 2);
    SetClipboard(nullptr);
}
