// SPDX-License-Identifier: GPL-3.0-or-later
// MIDI input in the main window: input devices matched to the settings by
// name, the echo following the current track, recording takes with the
// Record command and filing them at the stop, the takes window, step entry
// with the step mode window, and the playback tempo window.
#include "appFixtures.h"
#include "modalDialogs.h"

#include "engine/cmpMidiInput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpSongSession.h"
#include "engine/cmpTrackOutputs.h"
#include "platform/unitVirtualMidi.h"
#include "windows/PlaybackTempoForm.h"
#include "windows/fmSongProperties.h"
#include "windows/fmStepMode.h"
#include "windows/fmTakes.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>

using namespace AppTest;

namespace {

const QString InputPortsKey = QStringLiteral("Software\\Vantrel\\Quarvel 3\\Properties\\Input Ports");
const QString MetronomeKey = QStringLiteral("Software\\Vantrel\\Quarvel 3\\Metronome");

uint32_t Msg(uint8_t status, uint8_t data1, uint8_t data2 = 0) { return PackShortMessage(status, data1, data2); }

// The note events of a track as (tick, status, note, velocity).
std::vector<std::array<int, 4>> Notes(const TMidiTrackStream &track)
{
    std::vector<std::array<int, 4>> notes;
    for (int i = 0; i < track.EventCount(); ++i) {
        const TTrackEvent *event = track.GetEvent(i);
        const int kind = event->Data.Status & 0xF0;
        if (kind == 0x80 || kind == 0x90)
            notes.push_back({event->Time, event->Data.Status, event->Data.Data1, event->Data.Data2});
    }
    return notes;
}

class RecordingTest : public TMainFormTest
{
protected:
    // A song with the first virtual input selected in the settings.
    TMainForm &StartWithSong(int notes = 8)
    {
        TReg inputs(TRegRoot::CurrentUser, InputPortsKey, true);
        inputs.WriteBool(QStringLiteral("Virtual In 1"), true);
        // Played at once after Record, the notes are for the take, not a count-in.
        WriteSetting(MetronomeKey, QStringLiteral("Count-In Bars"), CountInBars);
        VirtualMidiService()->ClearAll();
        TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", notes}}))});
        QCoreApplication::processEvents();
        return form;
    }

    int CountInBars = 0;

    static void Feed(uint32_t message)
    {
        EXPECT_TRUE(VirtualMidiService()->FeedShort(0, message));
    }

    // Runs the step messages handed over to this thread.
    static void Deliver() { QCoreApplication::processEvents(); }
};

TEST_F(RecordingTest, SelectedInputsOpenAtFirstShowingMatchedByName)
{
    TMainForm &form = StartWithSong();
    ASSERT_EQ(form.InputPorts().size(), 2u);
    EXPECT_TRUE(form.InputPorts()[0].Selected.Value);
    EXPECT_FALSE(form.InputPorts()[1].Selected.Value);
    EXPECT_TRUE(VirtualMidiService()->InputStarted(0));
    EXPECT_FALSE(VirtualMidiService()->InputOpen(1));

    // Two devices of the same name share one setting.
    form.InputPorts()[1].Name = form.InputPorts()[0].Name;
    form.LoadSettings();
    EXPECT_TRUE(form.InputPorts()[1].Selected.Value);
    TReg inputs(TRegRoot::CurrentUser, InputPortsKey, true);
    inputs.WriteBool(QStringLiteral("Virtual In 1"), false);
    form.LoadSettings();
    EXPECT_FALSE(form.InputPorts()[0].Selected.Value);
    EXPECT_FALSE(form.InputPorts()[1].Selected.Value);
}

TEST_F(RecordingTest, TheEchoFollowsTheCurrentTracksDeviceAndChannel)
{
    TMainForm &form = StartWithSong();
    EXPECT_EQ(form.MidiInput().EchoPort(), 0);
    EXPECT_EQ(form.MidiInput().ChannelOverride(), 0);

    TMidiTrackStream *track = form.MidiData().GetTrack(1);
    track->Channel = 5;
    track->Patch = 33;
    form.TrackOutputs().Items(1)->SetPortId(2);
    VirtualMidiService()->ClearAll();
    form.CurrentTrackChanged();
    EXPECT_EQ(form.MidiInput().EchoPort(), 2);
    Feed(Msg(0x91, 64, 90));
    const std::vector<uint32_t> received = VirtualMidiService()->ReceivedMessages(2);
    ASSERT_GE(received.size(), 2u);
    // The track's bank and program go there first, then the echo.
    EXPECT_NE(std::find(received.begin(), received.end() - 1, Msg(0xC5, 33)), received.end() - 1);
    EXPECT_EQ(received.back(), Msg(0x95, 64, 90));

    form.SetCurrentTrack(7); // no such track: no echo
    EXPECT_EQ(form.MidiInput().EchoPort(), TMidiInput::NoEcho);
}

TEST_F(RecordingTest, RecordThenStopFilesTheTakeRoutesItAndShowsTheTakesWindow)
{
    TMainForm &form = StartWithSong();
    EXPECT_EQ(form.TakesWindow(), nullptr);
    form.btnRecord->click();
    EXPECT_TRUE(form.Recording());
    EXPECT_TRUE(form.MidiInput().Recording());
    EXPECT_TRUE(form.btnPlay->isChecked()) << "the Play button is down while recording";
    EXPECT_FALSE(form.MidiPlayer().StopAtEnd());
    Feed(Msg(0x90, 72, 100));
    Feed(Msg(0x80, 72, 0));

    form.btnStop->click();
    EXPECT_FALSE(form.Recording());
    EXPECT_FALSE(form.MidiInput().Recording());
    EXPECT_TRUE(form.MidiPlayer().StopAtEnd());
    ASSERT_EQ(form.MidiInput().TakeCount(), 1);
    TMidiTrackStream *take = form.MidiInput().Takes(0);
    EXPECT_EQ(Notes(*take).size(), 2u);
    EXPECT_EQ(form.TrackOutputs().IndexOfTrack(take), 2) << "after the song's two tracks";

    TTakesForm *takes = form.TakesWindow();
    ASSERT_NE(takes, nullptr);
    EXPECT_TRUE(form.ViewTakes->isChecked());
    ASSERT_EQ(takes->lvTakes->rowCount(), 1);
    EXPECT_EQ(takes->lvTakes->item(0, 0)->text(), QStringLiteral("Take 1"));
    EXPECT_EQ(takes->lvTakes->item(0, 0)->checkState(), Qt::Checked);
    EXPECT_EQ(takes->lvTakes->item(0, 1)->text(), QStringLiteral("1")) << "channels are shown 1 to 16";

    // The take plays with the next playback.
    VirtualMidiService()->ClearAll();
    form.btnRewind->click();
    form.btnPlay->click();
    ASSERT_TRUE(WaitFor([] {
        for (uint32_t m : VirtualMidiService()->ReceivedMessages(0))
            if (m == Msg(0x90, 72, 100))
                return true;
        return false;
    }));
    form.btnStop->click();
}

// The takes not yet in the song are counted in its ticks: a change of the
// resolution takes them along, and so do its undo and redo, so that a take
// still plays where it was played.
TEST_F(RecordingTest, UndoAndRedoOfAResolutionChangeTakeTheTakesAlong)
{
    TMainForm &form = StartWithSong();
    form.MidiPlayer().SetPosition(900);
    form.btnRecord->click();
    Feed(Msg(0x90, 72, 100));
    Feed(Msg(0x80, 72, 0));
    form.btnStop->click();
    ASSERT_EQ(form.MidiInput().TakeCount(), 1);
    const TMidiTrackStream &take = *form.MidiInput().Takes(0);
    const std::vector<std::array<int, 4>> recorded = Notes(take);
    ASSERT_EQ(recorded.size(), 2u);
    ASSERT_GE(recorded[0][0], 900);
    std::vector<std::array<int, 4>> doubled = recorded;
    for (auto &note : doubled)
        note[0] *= 2;

    ASSERT_EQ(form.MidiData().PPQN(), 180);
    TModalDriver<TSongPropertiesForm> user([](TSongPropertiesForm *dialog) {
        dialog->PageControl->setCurrentWidget(dialog->tsGeneral);
        dialog->edResolution->selectAll();
        QTest::keyClicks(dialog->edResolution, "360");
        QTest::keyClick(dialog->edResolution, Qt::Key_Return);
    });
    form.SongProperties->trigger();
    ASSERT_TRUE(user.Ran());
    ASSERT_EQ(form.MidiData().PPQN(), 360);
    EXPECT_EQ(Notes(take), doubled);

    form.activateWindow();
    QTest::keyClick(form.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EVENTUALLY_EQ(form.MidiData().PPQN(), 180);
    EXPECT_EQ(Notes(take), recorded);
    QTest::keyClick(form.windowHandle(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EVENTUALLY_EQ(form.MidiData().PPQN(), 360);
    EXPECT_EQ(Notes(take), doubled);
}

TEST_F(RecordingTest, RecordThenPlayEndsTheRecordingButKeepsPlayingPastTheEnd)
{
    TMainForm &form = StartWithSong(1);
    form.btnRecord->click();
    Feed(Msg(0x90, 72, 100));
    form.btnPlay->click();
    EXPECT_FALSE(form.MidiInput().Recording());
    EXPECT_EQ(form.MidiInput().TakeCount(), 1);
    EXPECT_TRUE(form.MidiPlayer().Play());
    EXPECT_EQ(form.TakesWindow(), nullptr) << "the take is routed only at the stop";
    // The one-note song ends after 500 ms; the player runs on.
    QTest::qWait(700);
    EXPECT_TRUE(form.MidiPlayer().Play());
    form.btnStop->click();
    EXPECT_EQ(form.TrackOutputs().IndexOfTrack(form.MidiInput().Takes(0)), 2);
    ASSERT_NE(form.TakesWindow(), nullptr);
}

TEST_F(RecordingTest, KeyDRecordsAndClosingTheSongFilesTheTake)
{
    TMainForm &form = StartWithSong();
    form.FormKeyDown(Qt::Key_D, Qt::NoModifier);
    EXPECT_TRUE(form.MidiInput().Recording());
    Feed(Msg(0x90, 60, 1));
    Answers = {QMessageBox::Cancel}; // asked about the takes: the song stays
    form.FileNewSong->trigger();
    EXPECT_FALSE(form.MidiInput().Recording());
    ASSERT_EQ(form.MidiInput().TakeCount(), 1);
    EXPECT_EQ(Notes(*form.MidiInput().Takes(0)).size(), 1u);
}

TEST_F(RecordingTest, ClosingWithTakesAsksWhetherToAddThemToTheSong)
{
    TMainForm &form = StartWithSong();
    for (int take = 0; take < 2; ++take) {
        form.btnRecord->click();
        Feed(Msg(0x90, uint8_t(60 + take), 100));
        form.btnStop->click();
    }
    ASSERT_EQ(form.MidiInput().TakeCount(), 2);
    const int tracks = form.MidiData().TrackCount();

    // Cancel keeps the song and the takes, for a new song and for quitting.
    Answers = {QMessageBox::Cancel, QMessageBox::Cancel};
    form.FileNewSong->trigger();
    EXPECT_FALSE(form.close());
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_EQ(Messages[0].Text, QStringLiteral("Add the recorded takes to song.mid?"));
    EXPECT_EQ(Messages[1].Text, Messages[0].Text);
    EXPECT_EQ(form.MidiData().TrackCount(), tracks);
    EXPECT_EQ(form.MidiInput().TakeCount(), 2);

    // Yes adds every take before the song is offered for saving; cancelling
    // that keeps the song open with them.
    Messages.clear();
    Answers = {QMessageBox::Yes, QMessageBox::Cancel};
    form.FileNewSong->trigger();
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_EQ(Messages[1].Text, QStringLiteral("Save changes to song.mid"));
    EXPECT_EQ(form.MidiInput().TakeCount(), 0);
    ASSERT_EQ(form.MidiData().TrackCount(), tracks + 2);
    EXPECT_EQ(form.MidiData().GetTrack(tracks)->GetName(), "Take 1");
    EXPECT_EQ(form.MidiData().GetTrack(tracks + 1)->GetName(), "Take 2");
    EXPECT_EQ(Notes(*form.MidiData().GetTrack(tracks + 1)).size(), 1u);

    // No discards them: nothing else is asked of an unchanged song.
    Answers = {QMessageBox::No}; // the save prompt of the song with the takes
    form.FileNewSong->trigger();
    form.btnRecord->click();
    Feed(Msg(0x90, 62, 100));
    form.btnStop->click();
    Messages.clear();
    Answers = {QMessageBox::No};
    form.FileNewSong->trigger();
    EXPECT_EQ(Messages.size(), 1u);
    EXPECT_EQ(form.MidiInput().TakeCount(), 0);
    for (int i = 0; i < form.TrackOutputs().Count(); ++i)
        EXPECT_LT(i, form.MidiData().TrackCount()) << "no output is left for a discarded take";
}

// No to the takes is only an answer until the close has asked everything:
// a Cancel of the save question keeps the song open with its takes.
TEST_F(RecordingTest, NoToTheTakesThenCancelOnQuittingKeepsTheTakes)
{
    TMainForm &form = StartWithSong();
    form.btnRecord->click();
    Feed(Msg(0x90, 72, 100));
    Feed(Msg(0x80, 72, 0));
    form.btnStop->click();
    ASSERT_EQ(form.MidiInput().TakeCount(), 1);
    TMidiTrackStream *take = form.MidiInput().Takes(0);
    form.Session().InsertNote(1, 0, 90, 0, 50, 80);
    ASSERT_TRUE(form.MidiData().IsModified());

    Answers = {QMessageBox::No, QMessageBox::Cancel};
    form.activateWindow();
    QTest::keyClick(form.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([this] { return Messages.size() == 2; }));
    EXPECT_EQ(Messages[0].Text, QStringLiteral("Add the recorded takes to song.mid?"));
    EXPECT_EQ(Messages[1].Text, QStringLiteral("Save changes to song.mid"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isVisible()) << "the program stays open";
    ASSERT_EQ(form.MidiInput().TakeCount(), 1);
    EXPECT_EQ(form.MidiInput().Takes(0), take);
    EXPECT_EQ(Notes(*take).size(), 2u);
    EXPECT_NE(form.TrackOutputs().IndexOfTrack(take), -1) << "still heard with the song";
    ASSERT_NE(form.TakesWindow(), nullptr);
    EXPECT_EQ(form.TakesWindow()->lvTakes->rowCount(), 1);
    EXPECT_TRUE(form.MidiData().IsModified());

    // Answered to the end, No discards them.
    Messages.clear();
    Answers = {QMessageBox::No, QMessageBox::No};
    form.FileNewSong->trigger();
    EXPECT_EQ(Messages.size(), 2u);
    EXPECT_EQ(form.MidiInput().TakeCount(), 0);
}

// The takes window lists a take as soon as its recording ends, with the
// bank its bank select chose; numbers go on within a song, and a take in
// which nothing was played is reported and not kept.
TEST_F(RecordingTest, TheTakesWindowListsEachTakeAtOnceWithItsBankAndNumber)
{
    TMainForm &form = StartWithSong();
    form.SetCurrentTrack(7); // no echo: the take keeps the channel played on
    form.ViewTakes->trigger();
    TTakesForm *takes = form.TakesWindow();
    ASSERT_NE(takes, nullptr);

    form.btnRecord->click();
    Feed(Msg(0xB3, 0, 5)); // bank select
    Feed(Msg(0xC3, 17));
    Feed(Msg(0x93, 64, 90));
    form.btnPlay->click(); // ends the recording; the player runs on
    EXPECT_EQ(takes->lvTakes->rowCount(), 1) << "listed before the stop";
    form.btnStop->click();
    ASSERT_EQ(takes->lvTakes->rowCount(), 1);
    EXPECT_EQ(takes->lvTakes->item(0, 0)->text(), QStringLiteral("Take 1"));
    EXPECT_EQ(takes->lvTakes->item(0, 1)->text(), QStringLiteral("4"));
    EXPECT_EQ(takes->lvTakes->item(0, 2)->text(), QStringLiteral("5"));
    EXPECT_EQ(takes->lvTakes->item(0, 3)->text(), QStringLiteral("17"));

    // Take 1 goes into the song: the next take is Take 2, and after Take 2
    // is deleted, Take 3.
    takes->lvTakes->selectRow(0);
    QTest::mouseClick(takes->btnSave, Qt::LeftButton);
    ASSERT_EQ(form.MidiInput().TakeCount(), 0);
    for (const char *name : {"Take 2", "Take 3"}) {
        form.btnRecord->click();
        Feed(Msg(0x90, 60, 100));
        form.btnStop->click();
        ASSERT_EQ(form.MidiInput().TakeCount(), 1);
        EXPECT_EQ(form.MidiInput().Takes(0)->GetName(), name);
        ASSERT_EQ(takes->lvTakes->rowCount(), 1);
        takes->lvTakes->selectRow(0);
        QTest::mouseClick(takes->btnDelete, Qt::LeftButton);
    }

    // Nothing played: said in the status bar, no take kept, its number not used.
    form.btnRecord->click();
    form.btnStop->click();
    EXPECT_EQ(form.MidiInput().TakeCount(), 0);
    EXPECT_EQ(takes->lvTakes->rowCount(), 0);
    EXPECT_EQ(form.statusBar()->currentMessage(), QStringLiteral("Nothing was recorded, so no take was kept"));
    form.btnRecord->click();
    Feed(Msg(0x90, 60, 100));
    form.btnStop->click();
    ASSERT_EQ(form.MidiInput().TakeCount(), 1);
    EXPECT_EQ(form.MidiInput().Takes(0)->GetName(), "Take 4");

    // A new song numbers its takes afresh.
    Answers = {QMessageBox::No, QMessageBox::No};
    form.FileNewSong->trigger();
    form.btnRecord->click();
    Feed(Msg(0x90, 60, 100));
    form.btnStop->click();
    ASSERT_EQ(form.MidiInput().TakeCount(), 1);
    EXPECT_EQ(form.MidiInput().Takes(0)->GetName(), "Take 1");
}

TEST_F(RecordingTest, SaveInTheTakesWindowAddsTheTakeToTheSongAsANewTrack)
{
    TMainForm &form = StartWithSong();
    form.SetCurrentTrack(7); // no such track: no echo, so the take keeps the channel played on
    form.btnRecord->click();
    Feed(Msg(0xC2, 5));
    Feed(Msg(0x92, 64, 90));
    Feed(Msg(0x82, 64, 0));
    form.btnStop->click();
    TTakesForm *takes = form.TakesWindow();
    ASSERT_NE(takes, nullptr);
    TMidiTrackStream *take = form.MidiInput().Takes(0);
    const int device = form.TrackOutputs().Items(form.TrackOutputs().IndexOfTrack(take))->PortId();
    const int tracks = form.MidiData().TrackCount();
    form.MidiData().ClearModified();

    takes->lvTakes->selectRow(0);
    QTest::mouseClick(takes->btnSave, Qt::LeftButton);
    ASSERT_EQ(form.MidiData().TrackCount(), tracks + 1);
    TMidiTrackStream *track = form.MidiData().GetTrack(tracks);
    EXPECT_EQ(track->GetName(), "Take 1");
    EXPECT_EQ(track->Channel, 2);
    EXPECT_EQ(track->Patch, 5);
    EXPECT_EQ(Notes(*track).size(), 2u);
    EXPECT_TRUE(form.MidiData().IsModified());
    EXPECT_EQ(form.MidiInput().TakeCount(), 0);
    EXPECT_EQ(takes->lvTakes->rowCount(), 0);
    // Its output stands at its track number, on the take's device, heard.
    ASSERT_EQ(form.TrackOutputs().Count(), tracks + 1);
    EXPECT_EQ(form.TrackOutputs().Items(tracks)->Track(), track);
    EXPECT_EQ(form.TrackOutputs().Items(tracks)->PortId(), device);
    EXPECT_FALSE(form.TrackOutputs().Items(tracks)->Muted());
}

TEST_F(RecordingTest, OnlyTheTakeJustFiledIsRoutedAtTheStop)
{
    TMainForm &form = StartWithSong(1);
    form.btnRecord->click();
    Feed(Msg(0x90, 72, 100));
    form.btnStop->click();
    TMidiTrackStream *first = form.MidiInput().Takes(0);
    // A second take, ended by Play and deleted before the stop.
    form.btnRecord->click();
    Feed(Msg(0x90, 74, 100));
    form.btnPlay->click();
    ASSERT_EQ(form.MidiInput().TakeCount(), 2);
    TTakesForm *takes = form.TakesWindow();
    ASSERT_NE(takes, nullptr);
    takes->RefreshTakes();
    takes->lvTakes->selectRow(1);
    QTest::mouseClick(takes->btnDelete, Qt::LeftButton);
    form.btnStop->click();

    int outputs = 0;
    for (int i = 0; i < form.TrackOutputs().Count(); ++i)
        outputs += form.TrackOutputs().Items(i)->Track() == first;
    EXPECT_EQ(outputs, 1) << "the older take is routed once";
    // Deleting it leaves no output behind; the next start plays what is left.
    takes->lvTakes->selectRow(0);
    QTest::mouseClick(takes->btnDelete, Qt::LeftButton);
    EXPECT_EQ(form.TrackOutputs().Count(), form.MidiData().TrackCount());
    form.btnRewind->click();
    form.btnPlay->click();
    form.btnStop->click();
}

TEST_F(RecordingTest, EveryTakeFiledSinceTheLastStopIsRoutedOnceAtTheStop)
{
    TMainForm &form = StartWithSong(1);
    form.btnRecord->click();
    Feed(Msg(0x90, 72, 100));
    form.btnPlay->click(); // files the first take; the player runs on
    form.btnRecord->click();
    Feed(Msg(0x90, 74, 100));
    form.btnStop->click();
    ASSERT_EQ(form.MidiInput().TakeCount(), 2);
    for (int take = 0; take < 2; ++take) {
        int outputs = 0;
        for (int i = 0; i < form.TrackOutputs().Count(); ++i)
            outputs += form.TrackOutputs().Items(i)->Track() == form.MidiInput().Takes(take);
        EXPECT_EQ(outputs, 1) << "take " << take + 1;
    }
}

TEST_F(RecordingTest, AFullTakeSaysSoAtOnce)
{
    TMainForm &form = StartWithSong();
    ShowHeldNotices();
    form.MidiInput().SetTakeCapacity(4);
    form.btnRecord->click();
    Answers = {QMessageBox::Ok};
    Feed(Msg(0x90, 60, 100));
    ASSERT_TRUE(WaitFor([this] { return !Messages.empty(); }));
    EXPECT_EQ(Messages[0].Text, QStringLiteral("The take is full: what is played from now on is not recorded"));
    EXPECT_TRUE(form.MidiInput().Recording()) << "the echo goes on until the recording is ended";
    form.btnStop->click();
    EXPECT_EQ(form.MidiInput().DroppedMessages(), 1);
}

TEST_F(RecordingTest, TakesWindowWithoutTakesAndTickingWhilePlaying)
{
    TMainForm &form = StartWithSong(64);
    form.ViewTakes->trigger();
    TTakesForm *takes = form.TakesWindow();
    ASSERT_NE(takes, nullptr);
    EXPECT_EQ(takes->windowTitle(), QStringLiteral("Takes"));
    EXPECT_EQ(takes->lvTakes->rowCount(), 0);
    EXPECT_FALSE(takes->btnSave->isEnabled());
    EXPECT_FALSE(takes->btnDelete->isEnabled());

    // A take holding one long note from the start.
    form.btnRecord->click();
    Feed(Msg(0x90, 80, 100));
    form.btnStop->click();
    EXPECT_EQ(takes->lvTakes->rowCount(), 1);
    form.btnRewind->click();
    form.btnPlay->click();
    ASSERT_TRUE(WaitFor([&] { return form.PlayPosition() > 30; }));

    // Unticked while playing: the held note stops at once.
    VirtualMidiService()->ClearAll();
    takes->lvTakes->item(0, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(form.TrackOutputs().IndexOfTrack(form.MidiInput().Takes(0)), -1);
    const std::vector<uint32_t> sent = VirtualMidiService()->ReceivedMessages(0);
    EXPECT_NE(std::find(sent.begin(), sent.end(), Msg(0x80, 80, 0)), sent.end());

    takes->lvTakes->item(0, 0)->setCheckState(Qt::Checked);
    EXPECT_EQ(form.TrackOutputs().IndexOfTrack(form.MidiInput().Takes(0)), 2);
    form.btnStop->click();

    takes->lvTakes->selectRow(0);
    EXPECT_TRUE(takes->btnDelete->isEnabled());
    QTest::mouseClick(takes->btnDelete, Qt::LeftButton);
    EXPECT_EQ(form.MidiInput().TakeCount(), 0);
    EXPECT_EQ(takes->lvTakes->rowCount(), 0);
    EXPECT_EQ(form.TrackOutputs().Count(), 2);

    form.ViewTakes->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form.TakesWindow(), nullptr);
    EXPECT_FALSE(form.ViewTakes->isChecked());
}

TEST(StepModeWindow, StepLengths)
{
    struct TCase
    {
        std::vector<int> Down;
        int Ticks;
    };
    const TCase cases[] = {
        {{4}, 180},      {{5, 10}, 60},  {{8, 9}, 16},  {{1}, 1440},   {{2, 9}, 1080},
        {{3, 10}, 240},  {{6}, 45},      {{7}, 22},     {{4, 9}, 270},
    };
    for (const TCase &c : cases) {
        TStepModeForm form(nullptr);
        for (int number : c.Down)
            form.SpeedButtons[size_t(number - 1)]->click();
        EXPECT_EQ(form.StepLength(180).Ticks, c.Ticks) << c.Down.size() << " buttons, first " << c.Down[0];
    }
    TStepModeForm form(nullptr);
    EXPECT_TRUE(form.SpeedButtons[3]->isChecked());
    form.SpeedButtons[8]->click();
    form.SpeedButtons[9]->click(); // triplet puts dotted up
    EXPECT_FALSE(form.SpeedButtons[8]->isChecked());
    form.SpeedButtons[9]->click(); // and both may be up
    EXPECT_FALSE(form.SpeedButtons[9]->isChecked());
    form.SpeedButtons[10]->click();
    form.SpeedButtons[11]->click();
    EXPECT_TRUE(form.StepLength(180).Half);
    EXPECT_TRUE(form.StepLength(180).Button12);
}

TEST_F(RecordingTest, StepEntryOfAChordWithAHalfNoteStep)
{
    TMainForm &form = StartWithSong(0);
    form.TrackStepModeRecord->trigger();
    TStepModeForm *window = form.StepModeWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(form.TrackStepModeRecord->isChecked());
    EXPECT_TRUE(form.MidiInput().StepMode());
    EXPECT_FALSE(form.btnPlay->isEnabled());
    window->SpeedButtons[2]->click(); // half note: 360 ticks

    for (uint8_t note : {60, 64, 67})
        Feed(Msg(0x93, note, 80)); // played on channel 3, entered on the track's
    Feed(Msg(0x83, 60, 0));
    Feed(Msg(0x83, 64, 0));
    Deliver();
    EXPECT_EQ(form.PlayPosition(), 0) << "a key of the chord is still held";
    EXPECT_EQ(form.PendingStepNotes(), 1);
    Feed(Msg(0x83, 67, 0));
    Deliver();
    EXPECT_EQ(form.PlayPosition(), 360);
    EXPECT_EQ(form.EditUndelete->statusTip(), QStringLiteral("Undo Step Entry"));

    const std::vector<std::array<int, 4>> expected = {{0, 0x90, 60, 80}, {0, 0x90, 64, 80}, {0, 0x90, 67, 80},
                                                      {360, 0x80, 60, 0}, {360, 0x80, 64, 0}, {360, 0x80, 67, 0}};
    TMidiTrackStream *track = form.MidiData().GetTrack(1);
    EXPECT_EQ(Notes(*track), expected);
    for (int i = 0; i < track->EventCount(); ++i)
        if ((track->GetEvent(i)->Data.Status & 0xF0) == 0x90)
            EXPECT_NE(track->Partner(track->GetEvent(i)), nullptr);
    EXPECT_TRUE(form.MidiInput().TakeCount() == 0) << "step mode records no take";

    // Half-length notes sound half the step; the position still moves a whole step.
    window->SpeedButtons[10]->click();
    Feed(Msg(0x90, 72, 0)); // velocity 0 is entered as it is and counts as held
    Deliver();
    Feed(Msg(0x80, 72, 0));
    Deliver();
    EXPECT_EQ(form.PlayPosition(), 720);
    const std::vector<std::array<int, 4>> all = Notes(*track);
    const std::vector<std::array<int, 4>> tail(all.end() - 2, all.end());
    EXPECT_EQ(tail, (std::vector<std::array<int, 4>>{{360, 0x90, 72, 0}, {540, 0x80, 72, 0}}));

    // Closing the window switches step mode off.
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form.StepModeWindow(), nullptr);
    EXPECT_FALSE(form.TrackStepModeRecord->isChecked());
    EXPECT_FALSE(form.MidiInput().StepMode());
    EXPECT_TRUE(form.btnPlay->isEnabled());
}

TEST_F(RecordingTest, StepEntryInTheMiddleKeepsEveryNotePaired)
{
    TMainForm &form = StartWithSong(4);
    form.TrackStepModeRecord->trigger();
    form.MidiPlayer().SetPosition(270); // inside the second note
    Feed(Msg(0x90, 50, 70));
    Feed(Msg(0x80, 50, 0));
    Deliver();
    TMidiTrackStream *track = form.MidiData().GetTrack(1);
    int notes = 0;
    for (int i = 0; i < track->EventCount(); ++i) {
        const TTrackEvent *event = track->GetEvent(i);
        if ((event->Data.Status & 0xF0) != 0x90)
            continue;
        ++notes;
        const TTrackEvent *off = track->Partner(event);
        ASSERT_NE(off, nullptr);
        EXPECT_EQ(off->Data.Data1, event->Data.Data1);
    }
    EXPECT_EQ(notes, 5);
    EXPECT_EQ(form.PlayPosition(), 450);
}

TEST_F(RecordingTest, StepEntryIntoAFullTrackReportsAndLeavesItAsItWas)
{
    TMainForm &form = StartWithSong(0);
    TMidiTrackStream *track = form.MidiData().GetTrack(1);
    // Fill the track to its last free record: room for a note-on, none for
    // its note-off.
    track->BeginUpdate();
    try {
        for (;;)
            track->InsertEvent(0, TEventData(0xB0, 1, 1), 0);
    } catch (const EQuarvel &) { // "Size exceeds capacity"
    }
    track->DeleteEvent(0);
    track->EndUpdate();
    const int events = track->EventCount();
    const int32_t end = track->GetEvent(events - 1)->Time;
    form.TrackStepModeRecord->trigger();
    form.MidiPlayer().SetPosition(900);
    Answers = {QMessageBox::Ok};
    Feed(Msg(0x90, 60, 70));
    Deliver();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, QStringLiteral("Size exceeds capacity"));
    EXPECT_EQ(track->EventCount(), events);
    EXPECT_EQ(track->GetEvent(events - 1)->Time, end);
    EXPECT_EQ(form.PendingStepNotes(), 0);
}

TEST_F(RecordingTest, PlaybackTempoWindowSetsThePlayersSpeed)
{
    TMainForm &form = StartWithSong(6);
    form.mnuSong->aboutToShow();
    EXPECT_FALSE(form.SongPlaybackTempo->isChecked());
    form.MidiPlayer().SetTempoPercent(130);
    form.SongPlaybackTempo->trigger();
    ASSERT_NE(fmPlaybackTempo, nullptr);
    EXPECT_EQ(fmPlaybackTempo->windowTitle(), QStringLiteral("Playback Tempo"));
    EXPECT_EQ(fmPlaybackTempo->TrackBar1->value(), 130);
    EXPECT_EQ(fmPlaybackTempo->Panel1->text(), QStringLiteral("130"));
    form.mnuSong->aboutToShow();
    EXPECT_TRUE(form.SongPlaybackTempo->isChecked());

    fmPlaybackTempo->TrackBar1->setValue(250);
    EXPECT_EQ(form.MidiPlayer().TempoPercent(), 250);
    QTest::mouseClick(fmPlaybackTempo->btnReset, Qt::LeftButton);
    EXPECT_EQ(form.MidiPlayer().TempoPercent(), 100);
    EXPECT_EQ(fmPlaybackTempo->Panel1->text(), QStringLiteral("100"));

    // At 50 percent the quarter notes of the 120 bpm song come a second apart.
    fmPlaybackTempo->TrackBar1->setValue(50);
    VirtualMidiService()->ClearAll();
    form.btnPlay->click();
    std::vector<int64_t> onsets;
    ASSERT_TRUE(WaitFor([&] {
        onsets.clear();
        for (const TVirtualMidiEvent &e : VirtualMidiService()->Received(0))
            if ((e.Message & 0xF0) == 0x90 && (e.Message >> 16) != 0)
                onsets.push_back(e.TimeUs);
        return onsets.size() >= 3;
    }));
    form.btnStop->click();
    const int64_t gap = (onsets[2] - onsets[1]) / 1000;
    EXPECT_GT(gap, 950);
    EXPECT_LT(gap, 1100);
    EXPECT_EQ(form.TempoPanel->text(), QStringLiteral("Tempo 120")) << "the song's own tempo is shown";

    QTest::mouseClick(fmPlaybackTempo->btnClose, Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(fmPlaybackTempo.isNull());
    form.mnuSong->aboutToShow();
    EXPECT_FALSE(form.SongPlaybackTempo->isChecked());
}

} // namespace

// Record from Stop with the default count-in of one bar (4/4 at 120 beats
// per minute: 2000 ms): the song waits at the play position, the clicks go
// to the default output device on channel 10, and a note played 100 ms
// before the take starts is recorded on its first tick.
TEST_F(RecordingTest, RecordFromStopCountsInABarAndALateNoteLandsOnTheFirstTick)
{
    CountInBars = 1;
    TMainForm &form = StartWithSong();
    form.MidiPlayer().SetPosition(720);
    VirtualMidiService()->ClearAll();
    form.btnRecord->click();
    EXPECT_TRUE(form.Recording());
    EXPECT_TRUE(form.MidiPlayer().CountingIn());
    EXPECT_EQ(form.MidiPlayer().CountInUs(), 2000000);
    EXPECT_EQ(form.MidiPlayer().Position(), 720);
    EXPECT_TRUE(VirtualMidiService()->FeedShort(0, Msg(0x90, 70, 100), 1000)); // too early: dropped
    EXPECT_TRUE(VirtualMidiService()->FeedShort(0, Msg(0x90, 72, 100), 1900));
    EXPECT_TRUE(VirtualMidiService()->FeedShort(0, Msg(0x80, 72, 0), 2500));
    EXPECT_TRUE(WaitFor([] {
        const std::vector<uint32_t> sent = VirtualMidiService()->ReceivedMessages(0);
        return std::find(sent.begin(), sent.end(), Msg(0x99, 76, 100)) != sent.end();
    })) << "no count-in click";
    form.btnStop->click();
    ASSERT_EQ(form.MidiInput().TakeCount(), 1);
    // 500 ms after the take's start at 180 ticks per quarter and 500 ms per quarter.
    EXPECT_EQ(Notes(*form.MidiInput().Takes(0)),
              (std::vector<std::array<int, 4>>{{720, 0x90, 72, 100}, {900, 0x80, 72, 0}}));
}
