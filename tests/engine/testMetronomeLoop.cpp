// SPDX-License-Identifier: GPL-3.0-or-later
// The metronome, the count-in and the loop, played against a clock the test
// moves: the test is the timer thread and wakes the player exactly when it
// asks (NextWakeUs), or at the next 4 ms pass, whichever comes first, so
// that every click and event must leave at exactly its time.
#include "engine/cmpMetronome.h"
#include "engine/cmpMidiInput.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "model/unitMidiTrackStream.h"
#include "outputFixtures.h"
#include "songFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::atomic<int64_t> NowUs{0};
int64_t TestClock() { return NowUs.load(); }

constexpr int SongDevice = 0;
constexpr int ClickDevice = 1;
constexpr int64_t StartUs = 1000000;

struct TTimed
{
    int64_t Us; // wall time after the start
    uint32_t Message;
};

// 100 ticks per quarter; a song of two tracks on device 0, a metronome on device 1.
class MetronomeLoopTest : public VirtualOutputTest
{
protected:
    void SetUp() override
    {
        VirtualOutputTest::SetUp();
        NowUs = StartUs;
        ClickPort.SetPortId(ClickDevice);
        ClickPort.SetActive(true);
        Metronome.SetPort(&ClickPort);
    }
    void TearDown() override
    {
        Player.reset();
        Outputs.SetActive(false);
        ClickPort.SetActive(false);
        VirtualOutputTest::TearDown();
    }

    void StartPlayer(int tempoPercent = 100)
    {
        Song.Track(1).LinkNotes();
        Outputs.SetDefaultOutputPort(SongDevice);
        Outputs.SetMidiData(&Song.Data);
        Outputs.SetActive(true);
        Outputs.OnEvent = [this](TMidiIterator *iterator, int, const TEventData &data) {
            if (iterator->Advancing())
                Played.push_back({NowUs.load() - StartUs, data.ShortMessage()});
        };
        Player = std::make_unique<TMidiPlayer>();
        Player->SetClock(&TestClock);
        Player->SetTimerResolution(1000000); // passes are the test's
        Player->SetPostToUi(Queue.Poster());
        Player->SetTrackOutputs(&Outputs);
        Player->SetStopAtEnd(false);
        Player->SetTempoPercent(tempoPercent);
        Player->SetMetronome(&Metronome);
        Player->OnLoopPass = [this](TMidiPlayer *player) { LoopPasses.push_back(player->LoopPasses()); };
        Midi->ClearAll();
    }

    // Passes until the wall clock reaches StartUs + untilUs; collects what
    // the metronome's device received with the time of the pass.
    void RunUntil(int64_t untilUs)
    {
        size_t seen = Midi->ReceivedMessages(ClickDevice).size();
        while (NowUs < StartUs + untilUs) {
            NowUs = std::min({Player->NextWakeUs(), NowUs.load() + 4000, StartUs + untilUs});
            Player->TimerWork();
            const std::vector<uint32_t> received = Midi->ReceivedMessages(ClickDevice);
            for (; seen < received.size(); ++seen)
                Clicks.push_back({NowUs.load() - StartUs, received[seen]});
            Queue.ProcessPending();
        }
    }

    std::vector<TTimed> NoteOns(const std::vector<TTimed> &messages) const
    {
        std::vector<TTimed> ons;
        for (const TTimed &m : messages)
            if ((m.Message & 0xF0) == 0x90 && (m.Message >> 16) > 0)
                ons.push_back(m);
        return ons;
    }

    TTestSong Song{100, 2};
    TTrackOutputs Outputs;
    TUiQueue Queue;
    TMidiOutputPort ClickPort;
    TMetronome Metronome;
    std::unique_ptr<TMidiPlayer> Player;
    std::vector<TTimed> Played, Clicks;
    std::vector<int> LoopPasses;
};

uint32_t Msg(uint8_t status, uint8_t data1, uint8_t data2) { return status | data1 << 8 | data2 << 16; }
const uint32_t Accent = Msg(0x99, 76, 100);
const uint32_t Beat = Msg(0x99, 77, 70);

struct TClickCase
{
    const char *Name;
    int TempoPercent;
};

class MetronomeBeats : public MetronomeLoopTest, public ::testing::WithParamInterface<TClickCase>
{
};

// 4/4 at 500 ms per quarter for two bars, then 3/4 at 250 ms per quarter,
// then 6/8 from tick 1400 (beats of an eighth, 50 ticks); a note on track 1
// on every beat tick.
TEST_P(MetronomeBeats, ClickEveryBeatAccentingBarsFollowingTheMapAndTheSpeedWithTheSongsEvents)
{
    const int percent = GetParam().TempoPercent;
    Song.Signature(0, 4, 2);
    Song.Tempo(0, 500000);
    Song.Signature(800, 3, 2);
    Song.Tempo(800, 250000);
    Song.Signature(1400, 6, 3);
    struct TBeat
    {
        int32_t Tick;
        bool Accent;
        int64_t SongUs;
    };
    std::vector<TBeat> beats;
    for (int32_t t = 0; t < 800; t += 100)
        beats.push_back({t, t % 400 == 0, t * 5000});
    for (int32_t t = 800; t < 1400; t += 100)
        beats.push_back({t, (t - 800) % 300 == 0, 4000000 + (t - 800) * 2500});
    for (int32_t t = 1400; t < 1700; t += 50)
        beats.push_back({t, (t - 1400) % 300 == 0, 5500000 + (t - 1400) * 2500});
    for (const TBeat &b : beats)
        Song.Short(1, b.Tick, 0x90, uint8_t(b.Tick / 50), 1), Song.Short(1, b.Tick + 1, 0x80, uint8_t(b.Tick / 50), 0);
    const int tracksBefore = Song.Track(1).EventCount() + Song.Track(0).EventCount();

    Metronome.SetEnabled(true);
    StartPlayer(percent);
    Player->SetPlay(true);
    RunUntil(6200000 * 100 / percent);

    const std::vector<TTimed> clicks = NoteOns(Clicks);
    ASSERT_EQ(clicks.size(), beats.size());
    for (size_t i = 0; i < beats.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "beat at tick " << beats[i].Tick);
        const int64_t dueUs = (beats[i].SongUs * 100 + percent - 1) / percent;
        EXPECT_EQ(clicks[i].Message, beats[i].Accent ? Accent : Beat);
        EXPECT_EQ(clicks[i].Us, dueUs) << "the click is not on its beat";
        // The song's note on the same beat leaves in the same pass.
        const auto note = std::find_if(Played.begin(), Played.end(), [&](const TTimed &p) {
            return p.Message == Msg(0x90, uint8_t(beats[i].Tick / 50), 1);
        });
        ASSERT_NE(note, Played.end());
        EXPECT_EQ(note->Us, clicks[i].Us);
    }
    // Each click is released before the next one strikes.
    const std::vector<uint32_t> raw = Midi->ReceivedMessages(ClickDevice);
    EXPECT_EQ(raw[1], Msg(0x89, 76, 0));
    // Nothing reached the song.
    EXPECT_EQ(Song.Track(1).EventCount() + Song.Track(0).EventCount(), tracksBefore);
    const std::vector<uint32_t> song = Midi->ReceivedMessages(SongDevice);
    EXPECT_EQ(std::count_if(song.begin(), song.end(), [](uint32_t m) { return (m & 0xFF) == 0x99; }), 0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, MetronomeBeats,
                         ::testing::Values(TClickCase{"AtTheSongsTempo", 100}, TClickCase{"TwiceAsFast", 200},
                                           TClickCase{"AtSeventyPercent", 70}),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(MetronomeLoopTest, ClicksOnlyWhenSwitchedOnAndWhileRecordingWhenAskedTo)
{
    Song.Short(1, 1000, 0x90, 60, 100);
    StartPlayer();
    Player->SetPlay(true);
    RunUntil(1100000);
    EXPECT_TRUE(NoteOns(Clicks).empty()) << "the metronome was off";

    Metronome.SetEnabled(true);
    Metronome.SetOnlyWhileRecording(true);
    RunUntil(2100000);
    EXPECT_TRUE(NoteOns(Clicks).empty()) << "nothing is being recorded";

    Metronome.SetRecording(true);
    RunUntil(2600000);
    ASSERT_EQ(NoteOns(Clicks).size(), 1u);
    EXPECT_EQ(NoteOns(Clicks)[0].Us, 2400000); // the fifth beat at 600 ms per quarter
}

TEST_F(MetronomeLoopTest, ClicksNeverReachTheTakeRecordedMeanwhile)
{
    Song.Tempo(0, 500000);
    Metronome.SetEnabled(true);
    Metronome.SetRecording(true);
    StartPlayer();
    // The input echoes to the metronome's device.
    TMidiInput input;
    input.SetSendLock(Player->SharedLock());
    input.SetEchoPort(ClickDevice);
    Player->SetPlay(true);
    input.SetRecording(true, &Song.Data);
    RunUntil(1000000);
    input.HandleShort(Msg(0x90, 64, 90), 1000);
    input.HandleShort(Msg(0x80, 64, 0), 1100);
    RunUntil(1500000);
    input.SetRecording(false, nullptr);
    ASSERT_GE(NoteOns(Clicks).size(), 3u);

    const TMidiTrackStream &take = *input.Takes(0);
    std::vector<std::pair<int32_t, uint32_t>> channel;
    for (int i = 0; i < take.EventCount(); ++i)
        if (Midi::IsChannelMessage(take.GetEvent(i)->Data.Status))
            channel.push_back({take.GetEvent(i)->Time, take.GetEvent(i)->Data.ShortMessage()});
    const std::vector<std::pair<int32_t, uint32_t>> expected = {{200, Msg(0x90, 64, 90)}, {220, Msg(0x80, 64, 0)}};
    EXPECT_EQ(channel, expected);
    Player->Stop();
}

// ---------------------------------------------------------------- count-in

TEST_F(MetronomeLoopTest, CountInClicksBarsBeforeThePlayPositionThenTheSongStartsThere)
{
    Song.Signature(0, 3, 2);
    Song.Tempo(0, 500000);
    Song.Short(1, 300, 0x90, 60, 100); // bar 2
    Song.Short(1, 350, 0x80, 60, 0);
    Metronome.SetEnabled(true);
    StartPlayer(200);
    Player->SetPosition(300);
    Player->PlayWithCountIn(2);
    EXPECT_EQ(Player->CountInUs(), 3000000); // two bars of three beats of 500 ms
    EXPECT_EQ(Player->CountInBeatUs(), 500000);
    RunUntil(1400000);
    EXPECT_TRUE(Player->CountingIn());
    EXPECT_EQ(Player->Position(), 300) << "the song moved during the count-in";
    RunUntil(1900000);
    EXPECT_FALSE(Player->CountingIn());

    // At twice the speed: a beat every 250 ms, then the song's bar at 1.5 s.
    const std::vector<TTimed> clicks = NoteOns(Clicks);
    const std::vector<int64_t> expectedUs = {0, 250000, 500000, 750000, 1000000, 1250000, 1500000, 1750000};
    ASSERT_EQ(clicks.size(), expectedUs.size());
    for (size_t i = 0; i < clicks.size(); ++i) {
        EXPECT_EQ(clicks[i].Us, expectedUs[i]) << "click " << i;
        EXPECT_EQ(clicks[i].Message, i % 3 == 0 ? Accent : Beat) << "click " << i;
    }
    ASSERT_FALSE(Played.empty());
    EXPECT_EQ(Played[0].Us, 1500000);
    EXPECT_EQ(Played[0].Message, Msg(0x90, 60, 100));
    Player->Stop();
}

TEST_F(MetronomeLoopTest, CountInClicksWithTheMetronomeOff)
{
    Song.Tempo(0, 500000);
    StartPlayer();
    Player->PlayWithCountIn(1);
    RunUntil(2600000);
    EXPECT_EQ(NoteOns(Clicks).size(), 4u) << "one bar of 4/4 and no click after it";
    // The last click is released as the count-in ends, not at the stop.
    ASSERT_FALSE(Clicks.empty());
    EXPECT_EQ(Clicks.back().Message, Msg(0x89, 77, 0));
    EXPECT_EQ(Clicks.back().Us, 2000000);
    Player->Stop();
}

// Recording after a count-in of one bar (2000 ms) from tick 400 at 500 ms
// per quarter (100 ticks per quarter): a quarter of a beat is 125 ms.
TEST_F(MetronomeLoopTest, ANoteLateForTheTakesFirstBeatIsRecordedOnItAndEarlierOnesAreDropped)
{
    Song.Tempo(0, 500000);
    TMidiInput input;
    input.SetRecordStartTime(2000); // tick 400
    input.SetCountIn(2000, 125);
    input.SetRecording(true, &Song.Data);
    input.HandleShort(Msg(0x90, 40, 90), 1500); // the count-in's third beat
    input.HandleShort(Msg(0x90, 41, 90), 1875); // 125 ms early: too early
    input.HandleShort(Msg(0x90, 42, 90), 1876); // on the last beat, 124 ms late for the first
    input.HandleShort(Msg(0x90, 43, 90), 2000); // on the take's first beat
    input.HandleShort(Msg(0x90, 44, 90), 2500); // a beat on
    input.SetRecording(false, nullptr);

    const TMidiTrackStream &take = *input.Takes(0);
    std::vector<std::pair<int32_t, uint32_t>> channel;
    for (int i = 0; i < take.EventCount(); ++i)
        if (Midi::IsChannelMessage(take.GetEvent(i)->Data.Status))
            channel.push_back({take.GetEvent(i)->Time, take.GetEvent(i)->Data.ShortMessage()});
    const std::vector<std::pair<int32_t, uint32_t>> expected = {
        {400, Msg(0x90, 42, 90)}, {400, Msg(0x90, 43, 90)}, {500, Msg(0x90, 44, 90)}};
    EXPECT_EQ(channel, expected);
}

// A note struck 100 ms before the take's first beat (tick 400) and released
// 50 ms before it: it starts on that beat and lasts one tick.
TEST_F(MetronomeLoopTest, ANoteReleasedBeforeTheTakesFirstBeatLastsOneTick)
{
    Song.Tempo(0, 500000);
    TMidiInput input;
    input.SetRecordStartTime(2000); // tick 400
    input.SetCountIn(2000, 125);
    input.SetRecording(true, &Song.Data);
    input.HandleShort(Msg(0x90, 40, 90), 1900);
    input.HandleShort(Msg(0x80, 40, 0), 1950);
    input.SetRecording(false, nullptr);

    const TMidiTrackStream &take = *input.Takes(0);
    std::vector<std::pair<int32_t, uint32_t>> channel;
    for (int i = 0; i < take.EventCount(); ++i)
        if (Midi::IsChannelMessage(take.GetEvent(i)->Data.Status))
            channel.push_back({take.GetEvent(i)->Time, take.GetEvent(i)->Data.ShortMessage()});
    const std::vector<std::pair<int32_t, uint32_t>> expected = {{400, Msg(0x90, 40, 90)}, {401, Msg(0x80, 40, 0)}};
    EXPECT_EQ(channel, expected);
}

// ---------------------------------------------------------------- loop

// Track 1: controller 1 with value k at tick 50 k, volume 100 at 0 and 50 at
// 300, a note from 550 to 650; the loop runs from 200 to 600 (1 s to 3 s).
class LoopTest : public MetronomeLoopTest
{
protected:
    void SetUp() override
    {
        MetronomeLoopTest::SetUp();
        Song.Tempo(0, 500000);
        for (int k = 0; k <= 16; ++k)
            Song.Short(1, 50 * k, 0xB0, 1, uint8_t(k));
        Song.Short(1, 0, 0xB0, 7, 100);
        Song.Short(1, 300, 0xB0, 7, 50);
        Song.Short(1, 550, 0x90, 60, 100);
        Song.Short(1, 650, 0x80, 60, 0);
    }
    std::vector<TTimed> Controller1() const
    {
        std::vector<TTimed> values;
        for (const TTimed &p : Played)
            if ((p.Message & 0xFFFF) == 0x01B0)
                values.push_back(p);
        return values;
    }
};

TEST_F(LoopTest, PlaybackJumpsFromTheLoopEndToItsStartWithoutGapOrDoubledEvents)
{
    StartPlayer();
    Player->SetLoop(200, 600);
    Player->SetLooping(true);
    Player->SetPlay(true);
    RunUntil(7100000); // the first pass, two whole passes and a little

    // Values 0..11 once, then 4..11 on each pass; the event at the loop end
    // (12) belongs to the next pass, which starts at the loop start (4).
    std::vector<int> values;
    std::vector<int64_t> times;
    for (const TTimed &p : Controller1()) {
        values.push_back(int(p.Message >> 16));
        times.push_back(p.Us);
    }
    std::vector<int> expected;
    for (int k = 0; k <= 11; ++k)
        expected.push_back(k);
    for (int pass = 0; pass < 2; ++pass)
        for (int k = 4; k <= 11; ++k)
            expected.push_back(k);
    expected.push_back(4);
    EXPECT_EQ(values, expected);
    // Every event 250 ms after the one before it, across the seams too.
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 250000) << "between event " << i - 1 << " and " << i;
    EXPECT_EQ(Player->LoopPasses(), 3);
    EXPECT_EQ(LoopPasses, (std::vector<int>{1, 2, 3}));
    Player->Stop();
}

TEST_F(LoopTest, TheJumpReleasesNotesAndChasesTheLoopStart)
{
    StartPlayer();
    Player->SetLoop(200, 600);
    Player->SetLooping(true);
    Player->SetPlay(true);
    RunUntil(2999999);
    Midi->ClearAll();
    RunUntil(3000000);
    const std::vector<uint32_t> seam = Midi->ReceivedMessages(SongDevice);
    // The note struck at 550 ends at the jump; the volume the song has at
    // the loop start comes back; then the loop start's own event.
    auto at = [&](uint32_t message) { return std::find(seam.begin(), seam.end(), message) - seam.begin(); };
    ASSERT_LT(size_t(at(Msg(0x80, 60, 0))), seam.size()) << "the note was not released";
    ASSERT_LT(size_t(at(Msg(0xB0, 7, 100))), seam.size()) << "the volume was not chased";
    ASSERT_LT(size_t(at(Msg(0xB0, 1, 4))), seam.size());
    EXPECT_LT(at(Msg(0x80, 60, 0)), at(Msg(0xB0, 1, 4)));
    EXPECT_LT(at(Msg(0xB0, 7, 100)), at(Msg(0xB0, 1, 4)));
    EXPECT_EQ(std::count(seam.begin(), seam.end(), Msg(0x90, 60, 100)), 0);
    Player->Stop();
}

// Programs 1, 2 (after bank select 2) and 3 before the loop start, 4 inside
// the loop, and a track program (9) the song never sends: the jump sends
// the state in force at the loop start, once, not the song's history.
TEST_F(LoopTest, TheJumpSendsTheStateInForceAtTheLoopStartOnce)
{
    Song.Track(1).Patch = 9;
    Song.Short(1, 0, 0xC0, 1);
    Song.Short(1, 100, 0xB0, 0, 2);
    Song.Short(1, 100, 0xC0, 2);
    Song.Short(1, 150, 0xC0, 3);
    Song.Short(1, 400, 0xC0, 4);
    StartPlayer();
    Player->SetLoop(200, 600);
    Player->SetLooping(true);
    Player->SetPlay(true);
    for (int64_t seamUs : {3000000, 5000000}) {
        SCOPED_TRACE(seamUs);
        RunUntil(seamUs - 1);
        Midi->ClearAll();
        RunUntil(seamUs);
        std::vector<std::string> seam;
        for (uint32_t message : Midi->ReceivedMessages(SongDevice)) {
            char text[16];
            std::snprintf(text, sizeof text, "%02X %02X %02X", message & 0xFF, message >> 8 & 0xFF, message >> 16 & 0xFF);
            seam.push_back(text);
        }
        // The release, the volume, bank and controller 1 as the loop start
        // has them, its program after its bank, then the loop start's own event.
        const std::vector<std::string> expected = {"80 3C 00", "B0 07 64", "B0 00 02", "B0 01 03", "C0 03 00",
                                                   "B0 01 04"};
        EXPECT_EQ(seam, expected);
    }
    Player->Stop();
}

// A pass late across the loop end (at 3.6 s, the last one at 2.8 s): the
// devices that place messages by time are told the moments the song reached
// each event after the jump, counted from the loop end, and the loop end's
// own for the jump's release and chase, not the moment of the pass before.
TEST_F(LoopTest, APassLateAcrossTheLoopEndTellsTheDevicesEachEventsOwnTime)
{
    Song.Signature(0, 4, 2);
    Metronome.SetEnabled(true);
    StartPlayer();
    Player->SetLoop(200, 600);
    Player->SetLooping(true);
    Player->SetPlay(true);
    RunUntil(2800000);
    Midi->ClearAll();
    NowUs = StartUs + 3600000;
    Player->TimerWork();
    std::vector<std::pair<uint32_t, int64_t>> told;
    for (const TVirtualMidiEvent &event : Midi->Received(SongDevice))
        if (event.Kind == TVirtualMidiEvent::Short)
            told.push_back({event.Message, event.DueUs - StartUs});
    auto dueOf = [&](uint32_t message) {
        auto found = std::find_if(told.begin(), told.end(), [&](const auto &t) { return t.first == message; });
        return found == told.end() ? int64_t(-1) : found->second;
    };
    EXPECT_EQ(dueOf(Msg(0x80, 60, 0)), 3000000) << "the release at the jump";
    EXPECT_EQ(dueOf(Msg(0xB0, 7, 100)), 3000000) << "the chase of the loop start";
    EXPECT_EQ(dueOf(Msg(0xB0, 1, 4)), 3000000) << "tick 200, the loop start";
    EXPECT_EQ(dueOf(Msg(0xB0, 1, 5)), 3250000) << "tick 250";
    EXPECT_EQ(dueOf(Msg(0xB0, 1, 6)), 3500000) << "tick 300";
    EXPECT_EQ(dueOf(Msg(0xB0, 7, 50)), 3500000) << "tick 300";
    EXPECT_EQ(dueOf(Msg(0xB0, 1, 7)), -1) << "tick 350 is not due yet";
    // The clicks of the beats at ticks 200 and 300.
    std::vector<int64_t> clicks;
    for (const TVirtualMidiEvent &event : Midi->Received(ClickDevice))
        if ((event.Message & 0xF0) == 0x90 && (event.Message >> 16) > 0)
            clicks.push_back(event.DueUs - StartUs);
    EXPECT_EQ(clicks, (std::vector<int64_t>{3000000, 3500000}));
    Player->Stop();
}

TEST_F(LoopTest, TheMetronomeFollowsTheLoop)
{
    Song.Signature(0, 4, 2);
    Metronome.SetEnabled(true);
    StartPlayer();
    Player->SetLoop(200, 600);
    Player->SetLooping(true);
    Player->SetPlay(true);
    RunUntil(5100000);
    // Beats at ticks 0..500, then 200..500 twice more: bar starts at 0 and 400.
    std::vector<int64_t> times;
    std::vector<bool> accents;
    for (const TTimed &c : NoteOns(Clicks)) {
        times.push_back(c.Us);
        accents.push_back(c.Message == Accent);
    }
    const std::vector<int64_t> expectedTimes = {0, 500000, 1000000, 1500000, 2000000, 2500000,
                                                3000000, 3500000, 4000000, 4500000, 5000000};
    EXPECT_EQ(times, expectedTimes);
    const std::vector<bool> expectedAccents = {true, false, false, false, true, false,
                                               false, false, true, false, false};
    EXPECT_EQ(accents, expectedAccents);
    Player->Stop();
}

TEST_F(LoopTest, WithoutLoopingPlaybackRunsThroughTheLoopEnd)
{
    StartPlayer();
    Player->SetLoop(200, 600);
    Player->SetPlay(true);
    RunUntil(3600000);
    const std::vector<TTimed> values = Controller1();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back().Message >> 16, 14u);
    EXPECT_EQ(Player->LoopPasses(), 0);
    Player->Stop();
}

// Recording in the loop from 200 to 600 (1 s to 3 s of song time), started at 0.
TEST(LoopTakes, EachPassOfTheLoopIsATakeOfItsOwnFiledWhenThePassEnds)
{
    TTestSong song(100, 1);
    song.Tempo(0, 500000);
    TMidiInput input;
    input.SetRecordStartTime(0);
    input.SetLoop(200, 600);
    input.SetRecording(true, &song.Data);
    input.HandleShort(Msg(0x90, 40, 90), 500);  // pass 0, tick 100
    input.HandleShort(Msg(0x90, 41, 90), 3500); // pass 1 (3 s to 5 s), tick 300
    input.HandleShort(Msg(0x90, 42, 90), 4900); // pass 1, tick 580, held over the loop end
    EXPECT_EQ(input.TakeCount(), 0) << "no pass was said to be over";
    input.FileLoopPasses(1);
    ASSERT_EQ(input.TakeCount(), 1);
    EXPECT_EQ(input.Takes(0)->GetName(), "Take 1");
    input.HandleShort(Msg(0x80, 42, 0), 5100); // pass 2, tick 220
    input.FileLoopPasses(2);
    input.FileLoopPasses(3); // nothing played in pass 2
    ASSERT_EQ(input.TakeCount(), 3);
    input.HandleShort(Msg(0x90, 43, 90), 7000); // pass 3, tick 200
    input.SetRecording(false, nullptr);
    ASSERT_EQ(input.TakeCount(), 4);

    auto channel = [&](int index) {
        std::vector<std::pair<int32_t, uint32_t>> events;
        const TMidiTrackStream &take = *input.Takes(index);
        for (int i = 0; i < take.EventCount(); ++i)
            if (Midi::IsChannelMessage(take.GetEvent(i)->Data.Status))
                events.push_back({take.GetEvent(i)->Time, take.GetEvent(i)->Data.ShortMessage()});
        return events;
    };
    using TEvents = std::vector<std::pair<int32_t, uint32_t>>;
    // Notes held over the loop end end there.
    EXPECT_EQ(channel(0), (TEvents{{100, Msg(0x90, 40, 90)}, {600, Msg(0x80, 40, 0)}}));
    EXPECT_EQ(channel(1), (TEvents{{300, Msg(0x90, 41, 90)},
                                   {580, Msg(0x90, 42, 90)},
                                   {600, Msg(0x80, 41, 0)},
                                   {600, Msg(0x80, 42, 0)}}));
    EXPECT_EQ(channel(2), (TEvents{{220, Msg(0x80, 42, 0)}}));
    EXPECT_EQ(channel(3), (TEvents{{200, Msg(0x90, 43, 90)}}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(input.Takes(i)->GetName(), "Take " + std::to_string(i + 1));
}

} // namespace
