// SPDX-License-Identifier: GPL-3.0-or-later
// The transport: buttons and keys start and stop the player, the player's
// notifications move the buttons and the display timer, the displays and
// the synchronised views follow the position, and the position display steps
// through the song.
#include "appFixtures.h"

#include "controls/cmpPosDisplay.h"
#include "controls/cmpTimeDisplay.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "platform/unitPriority.h"
#include "platform/unitVirtualMidi.h"
#include "windows/fmHelp.h"

#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QHelpEvent>
#include <QMetaObject>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

using namespace AppTest;

namespace {

// Drives the main window's transport by clicks, key presses and menu actions, then compares what
// the player reports with what the buttons, the displays and the views show. Places are compared
// as TShown values: Shown reads one from the position display, PlayerPlace computes one from the
// player, both counted the same way. Tests that need a song begin with StartWithSong, and those
// that watch views call AddViews after it, since views are added to an open main window. Playback
// runs in real time, so tests that depend on progress wait for a condition instead of a fixed
// delay.
struct TShown
{
    int Bar, Beat, Tick;
    bool operator==(const TShown &) const = default;
};

// GoogleTest finds this operator through the type's namespace and prints a failed comparison as
// "1/2/0" instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const TShown &s)
{
    return out << s.Bar << "/" << s.Beat << "/" << s.Tick;
}

// What the position display shows (bar and beat one-based).
TShown Shown(const TMainForm &form)
{
    // toInt gives 0 for text that is no number, so an empty bar or beat box can never pass for a
    // valid one-based value.
    return {form.PosDisplay->BoxText(0).toInt(), form.PosDisplay->BoxText(1).toInt(),
            form.PosDisplay->BoxText(2).toInt()};
}

TShown PlayerPlace(TMainForm &form)
{
    // The player counts bars and beats from zero and the display from one, so both get 1 added
    // while the tick stays as it is. Tick 181, with 180 ticks to the beat, comes back as 0, 1, 1
    // and is returned as 1/2/1.
    int32_t bar = 0, beat = 0, tick = 0;
    form.MidiPlayer().GetBarBeatTick(bar, beat, tick);
    return {bar + 1, beat + 1, tick};
}

// A message holds the status in its low byte and the velocity in its third. The mask 0xF0 drops
// the channel, so a note on any channel counts. A note-on with velocity 0 means note-off in MIDI
// and is passed over: 0x00643C90 counts (velocity 0x64), 0x00003C90 does not.
bool SentNoteOn(int output)
{
    for (uint32_t message : VirtualMidiService()->ReceivedMessages(output))
        if ((message & 0xF0) == 0x90 && (message >> 16 & 0x7F) != 0)
            return true;
    return false;
}

} // namespace

class TransportTest : public TMainFormTest
{
protected:
    // Notes start 180 ticks apart, one to a beat. The default 32 last about 16 seconds at tempo
    // 120, long enough that the song does not end by itself while a test is still working the
    // buttons.
    TMainForm &StartWithSong(int notes = 32)
    {
        // Emptied before the window starts, so that SentNoteOn cannot be satisfied by notes from
        // an earlier test.
        VirtualMidiService()->ClearAll();
        TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", notes}}))});
        // The command that opens the track sheet has run; nothing is pending.
        QCoreApplication::processEvents();
        return form;
    }

    // Presses a key the way the user would: at the control with the focus.
    static void PressKey(TMainForm &form, Qt::Key key)
    {
        // setActiveWindow makes the form active for Qt without waiting for the window system. If
        // no control has the focus, the key goes to the form itself.
        form.activateWindow();
        QApplication::setActiveWindow(&form);
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &form;
        QTest::keyClick(target, key);
    }

    // Two view windows, one following the play position and one not.
    void AddViews(TMainForm &form)
    {
        // The flag is read while a view is being created, so it has to be set before each Create
        // and not merely before AddChildWindow.
        AutoSynchronize = true;
        Synced = TQuarvelForm::Create<TRecordingForm>();
        form.AddChildWindow(Synced);
        AutoSynchronize = false;
        Unsynced = TQuarvelForm::Create<TRecordingForm>();
        form.AddChildWindow(Unsynced);
        // A view created with synchronising on has already had one position update. Clearing the
        // records lets tests count from zero.
        Synced->PositionUpdates = 0;
        Synced->SeenPositions.clear();
    }

    // Both stay null until AddViews has run.
    TRecordingForm *Synced = nullptr;
    TRecordingForm *Unsynced = nullptr;
};

TEST_F(TransportTest, PlayAndStopButtonsDriveThePlayerAndTheDisplayTimer)
{
    TMainForm &form = StartWithSong();
    AddViews(form);
    EXPECT_EQ(form.UpdateTimer->interval(), 100);
    EXPECT_FALSE(form.UpdateTimer->isActive());

    form.btnPlay->click();
    EXPECT_TRUE(form.MidiPlayer().Play());
    EXPECT_TRUE(form.btnPlay->isChecked());
    EXPECT_TRUE(form.UpdateTimer->isActive());
    // The display timer moves the displays and the synchronised view only.
    ASSERT_TRUE(WaitFor([&] { return Synced->PositionUpdates >= 2 && form.PlayPosition() > 0; }));
    // Checked only after the other view has had at least two updates, so the zero cannot come from
    // the timer not having fired yet.
    EXPECT_EQ(Unsynced->PositionUpdates, 0);
    EXPECT_TRUE(SentNoteOn(0));

    // The timer fires every 100 ms, so the last tick may lie behind the place where the player
    // halts. The comparisons below hold only if stopping refreshes the displays and the
    // synchronised view once more.
    form.btnStop->click();
    EXPECT_FALSE(form.MidiPlayer().Play());
    EXPECT_TRUE(form.btnStop->isChecked());
    EXPECT_FALSE(form.UpdateTimer->isActive());
    // The displays stay at the stop position.
    EXPECT_EQ(Shown(form), PlayerPlace(form));
    EXPECT_EQ(form.TimeDisplay->Time(), form.MidiPlayer().Time());
    EXPECT_EQ(form.TempoPanel->text(), QStringLiteral("Tempo 120"));
    EXPECT_EQ(Synced->SeenPositions.back(), form.PlayPosition());
}

TEST_F(TransportTest, KeysRunTheTransportCommands)
{
    TMainForm &form = StartWithSong();

    PressKey(form, Qt::Key_P);
    EXPECT_TRUE(form.MidiPlayer().Play());
    EXPECT_TRUE(form.btnPlay->isChecked());

    // F goes from playing to fast-forwarding without a stop between, so the display timer has to
    // be running still.
    PressKey(form, Qt::Key_F);
    EXPECT_TRUE(form.MidiPlayer().FastForward());
    EXPECT_TRUE(form.btnFfwd->isChecked());
    EXPECT_TRUE(form.UpdateTimer->isActive());

    PressKey(form, Qt::Key_S);
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
    EXPECT_TRUE(form.btnStop->isChecked());

    PressKey(form, Qt::Key_P);
    // The position must have left 0 first, or the checks for a return to the start would pass
    // without any rewind.
    ASSERT_TRUE(WaitFor([&] { return form.PlayPosition() > 0; }));
    // R while playing stops and shows bar 1, beat 1, tick 0.
    PressKey(form, Qt::Key_R);
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
    EXPECT_EQ(form.PlayPosition(), 0);
    EXPECT_EQ(Shown(form), (TShown{1, 1, 0}));
    EXPECT_EQ(form.TimeDisplay->Time(), 0);

    // Modifiers are not looked at.
    form.activateWindow();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &form, Qt::Key_P, Qt::ShiftModifier);
    EXPECT_TRUE(form.MidiPlayer().Play());
    form.btnStop->click();
}

TEST_F(TransportTest, RewindWhileStoppedLeavesRewindDown)
{
    TMainForm &form = StartWithSong();
    // Tick 400 is 2 * 180 + 40, that is 1/3/40, so the beat and the tick both have to change to
    // reach 1/1/0.
    form.MidiPlayer().SetPosition(400);
    form.btnRewind->click();
    EXPECT_TRUE(form.btnRewind->isChecked());
    EXPECT_EQ(form.PlayPosition(), 0);
    EXPECT_EQ(Shown(form), (TShown{1, 1, 0}));
}

TEST_F(TransportTest, FastForwardButtonSwitchesSpeedWithoutStopping)
{
    TMainForm &form = StartWithSong();
    form.btnPlay->click();
    form.btnFfwd->click();
    EXPECT_TRUE(form.MidiPlayer().FastForward());
    EXPECT_EQ(form.MidiPlayer().SpeedFactor(), 4);
    EXPECT_TRUE(form.btnFfwd->isChecked());
    // Play pressed during fast-forward brings the factor from 4 back to 1 while the player keeps
    // running.
    form.btnPlay->click();
    EXPECT_TRUE(form.MidiPlayer().Play());
    EXPECT_EQ(form.MidiPlayer().SpeedFactor(), 1);
    form.btnStop->click();
}

TEST_F(TransportTest, TheEndOfTheSongStopsThePlayerAndPutsStopDown)
{
    TMainForm &form = StartWithSong(2);
    form.btnFfwd->click();
    // Stop is also down before a song is first played, so this condition alone does not prove that
    // the song ran. The position check at the end of the test does: it requires the player to have
    // got past both notes.
    ASSERT_TRUE(WaitFor([&] { return form.btnStop->isChecked(); }));
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
    EXPECT_FALSE(form.UpdateTimer->isActive());
    EXPECT_EQ(Shown(form), PlayerPlace(form));
    EXPECT_GE(form.PlayPosition(), 350);   // the last note ends at tick 350
}

TEST_F(TransportTest, GoToStartKeepsPlayingAndGoToEndMovesToTheLastNote)
{
    TMainForm &form = StartWithSong(8);
    form.SongGoToEnd->trigger();
    // The last of eight notes starts at 7 * 180 = 1260 and lasts 170 ticks, so the end is tick
    // 1430, not the next beat at 1440.
    EXPECT_EQ(form.PlayPosition(), 7 * 180 + 170);
    EXPECT_EQ(Shown(form), PlayerPlace(form));

    form.btnPlay->click();
    form.SongGoToStart->trigger();
    EXPECT_TRUE(form.MidiPlayer().Play());
    // The player is running again from the start, so its exact tick is not known. Anything below
    // 1260 shows that it left the end position 1430.
    EXPECT_LT(form.PlayPosition(), 7 * 180);
    form.btnStop->click();
}

TEST_F(TransportTest, ClickingTheBoxesOfThePositionDisplayStepsThePosition)
{
    TMainForm &form = StartWithSong();
    AddViews(form);
    struct TStep
    {
        const char *Name;
        int Box;
        Qt::MouseButton Button;
        TShown Expected;
    };
    // The steps build on each other, so their order matters. In ticks they go 0, 180, 360, 180,
    // 900, 901, 901, 181: a beat is 180, a bar four beats or 720, and a bar step keeps the beat
    // and tick within the bar.
    const TStep steps[] = {
        {"left on the beat box", 1, Qt::LeftButton, {1, 2, 0}},
        {"left on the beat box again", 1, Qt::LeftButton, {1, 3, 0}},
        {"right on the beat box", 1, Qt::RightButton, {1, 2, 0}},
        {"left on the bar box", 0, Qt::LeftButton, {2, 2, 0}},
        {"left on the tick box", 2, Qt::LeftButton, {2, 2, 1}},
        {"middle only refreshes", 1, Qt::MiddleButton, {2, 2, 1}},
        {"right on the bar box", 0, Qt::RightButton, {1, 2, 1}},
    };
    // Starts at zero to match the count AddViews has cleared. It rises for the middle button too,
    // which refreshes without moving.
    int updates = 0;
    for (const TStep &step : steps) {
        SCOPED_TRACE(step.Name);
        QTest::mouseClick(form.PosDisplay, step.Button, {}, form.PosDisplay->BoxRect(step.Box).center());
        EXPECT_EQ(Shown(form), step.Expected);
        EXPECT_EQ(PlayerPlace(form), step.Expected);
        // Every click refreshes the displays, which the synchronised view follows.
        EXPECT_EQ(Synced->PositionUpdates, ++updates);
    }
    EXPECT_EQ(form.PlayPosition(), 180 + 1);
}

TEST_F(TransportTest, HoldingABoxRepeatsTheStep)
{
    TMainForm &form = StartWithSong();
    const QPoint beatBox = form.PosDisplay->BoxRect(1).center();
    QTest::mouseMove(form.PosDisplay, beatBox);
    QTest::mousePress(form.PosDisplay, Qt::LeftButton, {}, beatBox);
    EXPECT_EQ(Shown(form), (TShown{1, 2, 0}));
    ASSERT_TRUE(form.PosDisplay->BoxRepeatTimer()->isActive());

    // The accessor returns a const pointer, but emitting the signal needs a mutable one. Invoking
    // timeout by name fires the repeat at once, so the test does not depend on the timer's real
    // interval.
    auto *repeat = const_cast<QTimer *>(form.PosDisplay->BoxRepeatTimer());
    // The press itself made the first step, to 1/2/0. The three repeats go to 1/3/0, 1/4/0 and,
    // past the fourth beat, 2/1/0.
    for (int i = 0; i < 3; ++i)
        QMetaObject::invokeMethod(repeat, "timeout");
    EXPECT_EQ(Shown(form), (TShown{2, 1, 0}));   // four beats: one bar on

    QTest::mouseRelease(form.PosDisplay, Qt::LeftButton, {}, beatBox);
    EXPECT_FALSE(form.PosDisplay->BoxRepeatTimer()->isActive());
    EXPECT_EQ(form.PlayPosition(), 4 * 180);
}

TEST_F(TransportTest, KeysPressedInAViewReachTheTransportAndTheView)
{
    TMainForm &form = StartWithSong();
    AddViews(form);
    // A line edit takes letters as text, so its content shows whether a key got through after the
    // transport had acted on it.
    auto *edit = new QLineEdit(Synced->ContentArea());
    auto *layout = new QVBoxLayout(Synced->ContentArea());
    layout->addWidget(edit);
    form.activateWindow();
    QApplication::setActiveWindow(&form);
    // Activating a subwindow can move the focus, so the edit is given it afterwards.
    form.MdiArea()->setActiveSubWindow(Synced);
    edit->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), edit) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");

    QTest::keyClick(edit, Qt::Key_P);
    EXPECT_TRUE(form.MidiPlayer().Play());
    // The key was not consumed.
    EXPECT_EQ(edit->text(), QStringLiteral("p"));
    QTest::keyClick(edit, Qt::Key_S);
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
    EXPECT_EQ(edit->text(), QStringLiteral("ps"));
}

TEST_F(TransportTest, ClosingTheSongStopsThePlayerAndGoesBackToTheStart)
{
    TMainForm &form = StartWithSong();
    form.btnPlay->click();
    ASSERT_TRUE(WaitFor([&] { return form.PlayPosition() > 0; }));
    EXPECT_TRUE(form.CloseSong());
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
    EXPECT_TRUE(form.btnStop->isChecked());
    EXPECT_EQ(form.PlayPosition(), 0);
    EXPECT_FALSE(form.TrackOutputs().Active());
}

TEST_F(TransportTest, PlayWithoutASongPutsStopDown)
{
    TMainForm &form = Start();
    ASSERT_TRUE(form.CloseSong());
    // With nothing to play the player stays stopped, and the buttons must follow the player and
    // not the click.
    form.btnPlay->click();
    EXPECT_TRUE(form.btnStop->isChecked());
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
}

TEST_F(TransportTest, KeysTypedInAnotherWindowOfTheProgramAreLeftAlone)
{
    TMainForm &form = StartWithSong();
    form.HelpSearch->trigger();
    QLineEdit *find = form.HelpForm()->FindEdit();
    QApplication::setActiveWindow(form.HelpForm());
    find->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), find);

    // The word begins with P, which would start the player if the main window took it. No later
    // letter is S or R, so a wrongly started player would still be running at the check.
    QTest::keyClicks(find, QStringLiteral("play"));
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
    EXPECT_TRUE(form.btnStop->isChecked());
    EXPECT_EQ(find->text(), QStringLiteral("play"));
}

TEST_F(TransportTest, HintsCanBeSwitchedOff)
{
    // Counts the hint requests that get through to the button.
    struct TProbe : QObject
    {
        int Requests = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // The comparison adds 1 for a hint request and 0 for other events. Qt runs filters on
            // the application before those on the button, so a request stopped there is not
            // counted.
            Requests += event->type() == QEvent::ToolTip;
            return false;
        }
    } probe;
    TMainForm &form = StartWithSong();
    form.btnPlay->installEventFilter(&probe);
    const auto askForHint = [&] {
        const QPoint at = form.btnPlay->rect().center();
        QHelpEvent event(QEvent::ToolTip, at, form.btnPlay->mapToGlobal(at));
        // sendEvent delivers before it returns, so the count can be read straight after each
        // request.
        QApplication::sendEvent(form.btnPlay, &event);
    };
    askForHint();
    EXPECT_EQ(probe.Requests, 1);
    form.SetShowHint(false);
    askForHint();
    EXPECT_EQ(probe.Requests, 1);
    form.SetShowHint(true);
    askForHint();
    EXPECT_EQ(probe.Requests, 2);
    QToolTip::hideText();
}

TEST_F(TransportTest, ARefusedPlaybackPriorityIsSaidOnceInTheStatusBar)
{
    TMainForm &form = StartWithSong();
    // Not asked for: nothing is said.
    form.MidiPlayer().SetBoostPriority(false);
    form.btnPlay->click();
    ASSERT_TRUE(WaitFor([&] { return form.PlayPosition() > 0; }));
    // Called directly, so an empty status bar means the check ran and found nothing to say, not
    // that it had yet to run.
    form.NotePlaybackPriority();
    EXPECT_FALSE(form.MidiPlayer().PriorityRefused());
    EXPECT_TRUE(form.statusBar()->currentMessage().isEmpty());
    form.btnStop->click();

    // Asked for on a machine that grants neither SCHED_FIFO nor RealtimeKit.
    RefuseRealTimeForTesting(true);
    form.MidiPlayer().SetBoostPriority(true);
    form.btnPlay->click();
    const bool said =
        WaitFor([&] { return form.statusBar()->currentMessage() == TMainForm::PriorityRefusedText(); });
    form.btnStop->click();
    EXPECT_TRUE(said);

    // Said once: the next play does not say it again.
    form.statusBar()->clearMessage();
    form.btnPlay->click();
    // The refusal holds for this play as well, so the empty status bar below comes from the
    // message having been given once already.
    EXPECT_TRUE(WaitFor([&] { return form.MidiPlayer().PriorityRefused(); }));
    form.NotePlaybackPriority();
    EXPECT_TRUE(form.statusBar()->currentMessage().isEmpty());
    form.btnStop->click();
    // The switch is not part of the form and would carry over into later tests. Between setting
    // and clearing it the test uses only EXPECT checks, which do not return early, so this line is
    // reached even after a failure.
    RefuseRealTimeForTesting(false);
}
