// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "outputFixtures.h"
#include "songFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

// A clock the tests move by hand.
// A clock the tests move by hand, in milliseconds; the player reads microseconds.
std::atomic<int64_t> FakeNow{1000};
int64_t FakeClock() { return FakeNow.load() * 1000; }

// A song at 100 ticks per quarter and 500 ms per quarter: 5 ms per tick.
// Track 1 on channel 0: program 5 and volume 100 at 0, a note at 10-20,
// volume 50 at 30, a note at 40-60.
class PlayerTest : public VirtualOutputTest
{
protected:
    void SetUp() override
    {
        VirtualOutputTest::SetUp();
        FakeNow = 1000;
        Song.Tempo(0, 500000);
        Song.Short(1, 0, 0xC0, 5);
        Song.Short(1, 0, 0xB0, 7, 100);
        Song.Short(1, 10, 0x90, 60, 100);
        Song.Short(1, 20, 0x80, 60, 0);
        Song.Short(1, 30, 0xB0, 7, 50);
        Song.Short(1, 40, 0x90, 62, 100);
        Song.Short(1, 60, 0x80, 62, 0);
        Song.Track(1).LinkNotes();
        Outputs.SetMidiData(&Song.Data);
        Outputs.SetActive(true);
        Player = std::make_unique<TMidiPlayer>();
        Player->SetClock(&FakeClock);
        // The real timer never fires during these tests: passes are run by hand.
        Player->SetTimerResolution(1000000);
        Player->SetPostToUi(Queue.Poster());
        Player->OnStop = [this](TMidiPlayer *) { Events.push_back("stop"); };
        Player->OnPlay = [this](TMidiPlayer *) { Events.push_back("play"); };
        Player->OnFastForward = [this](TMidiPlayer *) { Events.push_back("ff"); };
        Player->OnPause = [this](TMidiPlayer *) { Events.push_back("pause"); };
        Player->SetTrackOutputs(&Outputs);
        Events.clear();
        Midi->ClearAll();
    }
    void TearDown() override
    {
        Player.reset();
        Outputs.SetActive(false);
        VirtualOutputTest::TearDown();
    }
    // One timer pass after ms milliseconds of wall-clock time.
    void Pass(uint32_t ms)
    {
        FakeNow += ms;
        Player->TimerWork();
    }

    TTestSong Song{100, 2};
    TTrackOutputs Outputs;
    TUiQueue Queue;
    std::unique_ptr<TMidiPlayer> Player;
    std::vector<std::string> Events;
};

} // namespace

TEST_F(PlayerTest, StartWithoutAnActiveRoutingReportsStopOnce)
{
    Outputs.SetActive(false);
    Player->SetPlay(true);
    EXPECT_EQ(Events, (std::vector<std::string>{"stop"}));
    EXPECT_EQ(Player->State(), TMidiPlayer::psStopped);
    Player->SetFastForward(true);
    EXPECT_EQ(Events.size(), 2u);
}

TEST_F(PlayerTest, TempoPercentAndFastForwardScaleSongTime)
{
    struct Case { int percent; bool fastForward; int32_t timeAfter40ms; };
    for (const Case &c : {Case{100, false, 40}, Case{200, false, 80}, Case{50, false, 20}, Case{100, true, 160},
                          Case{200, true, 320}}) {
        Player->SetPosition(0);
        Player->SetTempoPercent(c.percent);
        if (c.fastForward)
            Player->SetFastForward(true);
        else
            Player->SetPlay(true);
        for (int i = 0; i < 10; ++i)
            Pass(4);
        EXPECT_EQ(Player->Time(), c.timeAfter40ms) << c.percent << (c.fastForward ? " ff" : "");
        Player->Stop();
    }
    EXPECT_EQ(Events, (std::vector<std::string>{"play", "stop", "play", "stop", "play", "stop", "ff", "stop", "ff",
                                                "stop"}));
}

TEST_F(PlayerTest, TempoBelowHundredKeepsItsSpeedOverManyPasses)
{
    // 4 ms at 90% is 3.6 ms of song time: what one pass truncates the next one gets.
    Player->SetTempoPercent(90);
    Player->SetPlay(true);
    for (int i = 0; i < 25; ++i)
        Pass(4);
    EXPECT_EQ(Player->Time(), 90);
    EXPECT_EQ(Player->TempoPercent(), 90);
    Player->SetTempoPercent(0);
    EXPECT_EQ(Player->TempoPercent(), 1);
    Player->SetTempoPercent(900);
    EXPECT_EQ(Player->TempoPercent(), 500);
}

TEST_F(PlayerTest, PlaysDueEventsAndStopsAtTheEndOnTheUserInterfaceThread)
{
    Player->SetPlay(true);
    Pass(5); // events at tick 0 leave once the position is past 0
    EXPECT_EQ(Log(0), (TLines{"C0 05 00", "B0 07 64"}));
    Pass(100);
    EXPECT_EQ(Log(0).size(), 4u); // note on at 10, note off at 20
    Pass(300);                    // past the end
    EXPECT_EQ(Log(0).size(), 7u);
    EXPECT_EQ(Player->State(), TMidiPlayer::psPlaying); // the stop waits for the UI thread
    int32_t stoppedAt = Player->Position();
    Pass(100); // no further advance once the stop has been asked for
    EXPECT_EQ(Player->Position(), stoppedAt);
    EXPECT_EQ(Queue.ProcessPending(), 1);
    EXPECT_EQ(Player->State(), TMidiPlayer::psStopped);
    EXPECT_EQ(Events, (std::vector<std::string>{"play", "stop"}));
    EXPECT_EQ(Player->ResumePosition(), stoppedAt);
}

TEST_F(PlayerTest, WithoutStopAtEndPlaybackRunsOn)
{
    Player->SetStopAtEnd(false);
    Player->SetPlay(true);
    Pass(400);
    int32_t first = Player->Position();
    Pass(400);
    EXPECT_GT(Player->Position(), first);
    EXPECT_EQ(Queue.ProcessPending(), 0);
    EXPECT_EQ(Player->State(), TMidiPlayer::psPlaying);
}

TEST_F(PlayerTest, SeekingBackWhilePlayingSilencesResetsAndChasesWithoutEvents)
{
    Player->SetPlay(true);
    Pass(230); // tick 46: the second note sounds, volume 50
    Midi->ClearAll();
    Player->SetPosition(15);
    TLines log = Log(0);
    // The sounding note is released and the volume goes back to its default
    // before the chase sends the song's program and volume up to tick 15.
    auto noteOff = std::find(log.begin(), log.end(), "80 3E 00");
    auto volumeDefault = std::find(log.begin(), log.end(), "B0 07 5A");
    ASSERT_NE(noteOff, log.end());
    ASSERT_NE(volumeDefault, log.end());
    EXPECT_EQ(log.back(), "B0 07 64");
    EXPECT_EQ(std::count(log.begin(), log.end(), "90 3C 64"), 0); // notes are not chased
    EXPECT_EQ(Player->State(), TMidiPlayer::psPlaying);
    EXPECT_EQ(Events, (std::vector<std::string>{"play"}));
    EXPECT_EQ(Player->Position(), 15);
    Midi->ClearAll();
    Pass(30); // on to tick 21: the note off of the first note at 20
    EXPECT_EQ(Log(0), (TLines{"80 3C 00"}));
}

TEST_F(PlayerTest, BarBeatTickBackwardKeepsControllers)
{
    Player->SetPlay(true);
    Pass(230);
    Midi->ClearAll();
    Player->SetBarBeatTick(0, 0, 15);
    TLines log = Log(0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "B0 07 5A"), 0);
    EXPECT_EQ(Player->Position(), 15);
    EXPECT_EQ(Player->State(), TMidiPlayer::psPlaying);
}

TEST_F(PlayerTest, RestartWithoutMovingSendsNoChaseButAfterASeekItDoes)
{
    Player->SetPlay(true);
    Pass(100); // tick 20
    Player->Stop();
    EXPECT_EQ(Player->ResumePosition(), 20);
    Midi->ClearAll();
    Player->SetPlay(true);
    EXPECT_EQ(Log(0), TLines{});
    Player->Stop();

    Player->SetPosition(35); // while stopped: passes the volume change at 30
    Midi->ClearAll();
    Player->SetPosition(5); // back again, still stopped
    Midi->ClearAll();
    Player->SetPlay(true); // back to 20, then on to 5: rewinds and chases
    TLines log = Log(0);
    EXPECT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "B0 07 64");
    EXPECT_EQ(Player->Position(), 5);
}

TEST_F(PlayerTest, ModeWritesFollowTheStateTable)
{
    Player->SetPlay(true);
    Player->SetPlay(true); // nothing
    Player->SetFastForward(true);
    EXPECT_EQ(Player->SpeedFactor(), 4);
    Player->SetPaused(true);
    EXPECT_TRUE(Player->Paused());
    Pass(100);
    EXPECT_EQ(Player->Time(), 0); // paused passes do not advance
    Player->SetPlay(false); // from Paused: resumes playing
    EXPECT_EQ(Player->SpeedFactor(), 1);
    Pass(10);
    EXPECT_EQ(Player->Time(), 10); // the time spent paused is skipped
    Player->SetFastForward(false); // from Playing: fast forward
    Player->SetFastForward(false); // from FastForwarding: stop
    EXPECT_EQ(Events, (std::vector<std::string>{"play", "ff", "pause", "play", "ff", "stop"}));
    Player->SetPaused(true); // stopped: nothing
    EXPECT_EQ(Player->State(), TMidiPlayer::psStopped);
}

TEST_F(PlayerTest, TimerPeriodNeverBelowTheMinimum)
{
    Player->SetTimerPeriod(0);
    EXPECT_EQ(Player->TimerPeriod(), MinTimerResolution());
    Player->SetTimerPeriod(5);
    EXPECT_EQ(Player->TimerPeriod(), 5);
}

TEST_F(PlayerTest, DestroyingAPlayingPlayerReleasesItsNotesSilently)
{
    Player->SetPlay(true);
    Pass(60); // tick 12: note 60 sounds
    Midi->ClearAll();
    Player.reset();
    TLines log = Log(0);
    EXPECT_NE(std::find(log.begin(), log.end(), "80 3C 00"), log.end());
    EXPECT_EQ(Events, (std::vector<std::string>{"play"}));
    EXPECT_EQ(Queue.ProcessPending(), 0);
}

TEST_F(PlayerTest, QueuedStopAfterDestructionDoesNothing)
{
    Player->SetPlay(true);
    Pass(400);
    Player.reset();
    EXPECT_EQ(Queue.ProcessPending(), 1); // runs, finds the player gone
}

TEST_F(PlayerTest, RealTimerPlaysTheSongToItsEnd)
{
    Player->SetClock(nullptr);
    Player->SetTimerResolution(4);
    Player->SetPlay(true);
    for (int i = 0; i < 400 && Player->State() != TMidiPlayer::psStopped; ++i)
        Queue.WaitAndProcess(std::chrono::milliseconds(10));
    ASSERT_EQ(Player->State(), TMidiPlayer::psStopped);
    TLines log = Log(0);
    TLines expected = {"C0 05 00", "B0 07 64", "90 3C 64", "80 3C 00", "B0 07 32", "90 3E 64", "80 3E 00"};
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(TLines(log.begin(), log.begin() + 7), expected);
    EXPECT_EQ(Events, (std::vector<std::string>{"play", "stop"}));
}

// The timer thread wakes only when an event is due, so between passes the
// position, time and bar are read from the clock: where the next pass
// would move to, without moving the song.
TEST_F(PlayerTest, BetweenPassesThePositionFollowsTheClock)
{
    Player->SetPlay(true);
    Pass(5);
    FakeNow += 45; // no pass: song time 50 ms, tick 10
    EXPECT_EQ(Player->Time(), 50);
    EXPECT_EQ(Player->Position(), 10);
    int32_t bar = -1, beat = -1, tick = -1;
    Player->GetBarBeatTick(bar, beat, tick);
    EXPECT_EQ(Player->Iterator().Time(), 5); // nothing played on, nothing sent
    EXPECT_EQ(Log(0).size(), 2u);
    Pass(0);
    EXPECT_EQ(Player->Iterator().Position(), 10);
    EXPECT_EQ(Player->Iterator().Bar() * 1000000 + Player->Iterator().Beat() * 1000 + Player->Iterator().Tick(),
              bar * 1000000 + beat * 1000 + tick);
    Player->SetPaused(true);
    FakeNow += 100;
    EXPECT_EQ(Player->Time(), 50); // paused: the clock is not followed
}

// A change of speed between passes: the time until the change counts at the
// old speed, the rest at the new one; the same for fast forward.
TEST_F(PlayerTest, ASpeedChangeBetweenPassesCountsTheTimeBeforeItAtTheOldSpeed)
{
    Player->SetPlay(true);
    Pass(5);
    FakeNow += 100;
    Player->SetTempoPercent(200);
    FakeNow += 10;
    EXPECT_EQ(Player->Time(), 125);
    Player->SetFastForward(true);
    FakeNow += 10;
    Pass(0);
    EXPECT_EQ(Player->Time(), 205);
}

// Playing a song with the real timer wakes the timer thread for the moments
// events fall due (six here, and the end) rather than every few milliseconds.
TEST_F(PlayerTest, TheTimerWakesOnlyWhenSomethingIsDue)
{
    Player->SetClock(nullptr);
    Player->SetTimerResolution(4); // as the window sets it
    Player->SetPlay(true);
    for (int i = 0; i < 400 && Player->State() != TMidiPlayer::psStopped; ++i)
        Queue.WaitAndProcess(std::chrono::milliseconds(10));
    ASSERT_EQ(Player->State(), TMidiPlayer::psStopped);
    EXPECT_EQ(Log(0).size(), 7u);
    // 300 ms of song: periodic passes every 4 ms would be 75.
    EXPECT_LE(Player->TimerPasses(), 12u);
}

TEST_F(PlayerTest, PlaybackFromAnyPlaceStartsWithTheControllersTheSongHasThere)
{
    // A song that fades out with controller 7 and never sets it earlier:
    // after it played to its end, Rewind and Play, and every move back,
    // must start it at the default volume again, while the controllers the
    // song does set before the place keep the song's values.
    Song.Clear(1);
    Song.Meta(70, Midi::MetaEndOfTrack, {}, 1);
    Song.Short(1, 0, 0xB0, 10, 20); // pan, set from the start
    Song.Short(1, 10, 0x90, 60, 100);
    Song.Short(1, 20, 0x80, 60, 0);
    Song.Short(1, 30, 0xB0, 7, 40);
    Song.Short(1, 40, 0xB0, 7, 0);
    Song.Short(1, 40, 0xB0, 10, 100);
    Song.Short(1, 50, 0x90, 62, 100);
    Song.Short(1, 60, 0x80, 62, 0);
    Song.Track(1).LinkNotes();
    Player->SetTrackOutputs(nullptr);
    Player->SetTrackOutputs(&Outputs);
    const TPhysicalOutputPort &device = *Outputs.Items(1)->Port()->Device();

    Player->SetPlay(true);
    for (int pass = 0; pass < 100 && Queue.ProcessPending() == 0; ++pass)
        Pass(20);
    ASSERT_EQ(Player->State(), TMidiPlayer::psStopped);
    EXPECT_EQ(device.Controllers(0, 7), 0);
    EXPECT_EQ(device.Controllers(0, 10), 100);

    Player->Rewind();
    Player->SetPlay(true);
    EXPECT_EQ(device.Controllers(0, 7), 90);  // the default: the song has not set it yet
    EXPECT_EQ(device.Controllers(0, 10), 64);  // the default too, until tick 0 plays
    Pass(5);
    EXPECT_EQ(device.Controllers(0, 10), 20);

    struct TMove
    {
        const char *What;
        std::function<void()> Move;
        int32_t Volume, Pan;
    };
    const TMove moves[] = {
        {"bar, beat and tick back to 35", [&] { Player->SetBarBeatTick(0, 0, 35); }, 40, 20},
        {"position back to 25", [&] { Player->SetPosition(25); }, 90, 20},
        {"to the end and back to bar 1", [&] { Player->GoToEnd(); Player->SetBarBeatTick(0, 0, 1); }, 90, 20},
    };
    for (const TMove &m : moves) {
        SCOPED_TRACE(m.What);
        Player->SetPosition(45); // volume 0, pan 100
        m.Move();
        EXPECT_EQ(device.Controllers(0, 7), m.Volume);
        EXPECT_EQ(device.Controllers(0, 10), m.Pan);
    }
    Player->Stop();
}
