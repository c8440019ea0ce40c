// SPDX-License-Identifier: GPL-3.0-or-later
// When events leave during playback, against a clock the test moves. The
// timer thread is played by the test: it wakes at the earlier of its next
// 4 ms pass and the moment the player asks for (NextWakeUs), in some cases a
// varying little late, as a busy machine would. Every event must leave at the
// first wake-up at or after its time, never before; with wake-ups on time,
// exactly at its time. An event's time is what the tempo map gives its tick
// (a position moved to the tick), divided by the playback speed, counted from
// the start of playback or from the seek that led to it.
// Each event's due time is also what the devices are told it is
// (MidiSendDueUs), however late the pass that sends it.
// Some cases wake as the real timer does (TPassSchedule), where a periodic
// pass due shortly before an event's wake-up is left out: the event's pass
// does its work.
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpMidiPosition.h"
#include "engine/cmpTrackOutputs.h"
#include "outputFixtures.h"
#include "platform/unitMidiService.h"
#include "songFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

std::atomic<int64_t> NowUs{0};
int64_t TestClock() { return NowUs.load(); }

constexpr int64_t PassIntervalUs = 4000;

struct TTimingCase
{
    const char *Name;
    int Ppqn;
    int TempoPercent;
    bool FastForward;
    bool LateWakeUps;    // wake-ups a varying 0 to 0.9 ms after they were due
    int64_t SeekAtUs;    // when a seek is made while playing (after the pass then); -1: none
    int32_t SeekToTick;
    bool TimerSchedule = false; // periodic passes as the timer has them, merged with close wake-ups
};

// The tempo maps and signatures the cases play: tempos that do not divide
// evenly (428,571 us per quarter is 428 ms), changes inside beats, 3/4 and 6/8.
void BuildMap(TTestSong &song, int ppqn)
{
    switch (ppqn) {
    case 96:
        song.Signature(0, 3, 2);
        song.Tempo(0, 428571);
        song.Tempo(200, 333333);
        song.Tempo(301, 612345);
        break;
    case 480:
        song.Signature(0, 6, 3);
        song.Tempo(0, 500000);
        song.Tempo(721, 428571);
        song.Tempo(1500, 250001);
        song.Signature(1440, 3, 2);
        break;
    default:
        song.Tempo(0, 428571);
        song.Signature(0, 3, 2);
        song.Tempo(1000, 700000);
        song.Tempo(2879, 300000);
        break;
    }
}

// Three tracks of events at uneven ticks (some at tick 0, some together on
// two tracks, some on a tempo change), each channel message unique on its
// output so that a received message tells which event it was.
int BuildEvents(TTestSong &song, int ppqn)
{
    const int32_t length = ppqn * 4;
    uint32_t seed = uint32_t(ppqn);
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    static const uint8_t kinds[] = {0x90, 0x80, 0xB0, 0xE0, 0xC0};
    int count = 0;
    for (int track = 1; track <= 3; ++track) {
        uint8_t channel = uint8_t(track - 1);
        int32_t tick = track == 2 ? 0 : int32_t(random() % 3);
        for (int k = 0; tick < length; ++k, ++count) {
            uint8_t kind = kinds[k % 5];
            song.Short(track, tick, uint8_t(kind | channel), uint8_t(k % 128), uint8_t(kind == 0xC0 ? 0 : k / 128));
            tick += int32_t(random() % (ppqn / 12 + 2));
        }
    }
    // Events right on tempo changes and on the same tick on two tracks.
    song.Short(1, 200 * ppqn / 96, 0xB0, 120, 1);
    song.Short(3, 200 * ppqn / 96, 0xB2, 120, 1);
    return count + 2;
}

class PlaybackTiming : public VirtualOutputTest, public ::testing::WithParamInterface<TTimingCase>
{
protected:
    struct TSent
    {
        int Output;
        uint32_t Message;
        size_t Pass; // index into Passes
        int64_t DueUs; // the due time the devices were told (MidiSendDueUs)
    };

    void SetUp() override
    {
        VirtualOutputTest::SetUp();
        NowUs = 5000000;
    }
    void TearDown() override
    {
        Player.reset();
        Outputs.SetActive(false);
        Map.SetMidiData(nullptr);
        VirtualOutputTest::TearDown();
    }

    // The ideal time of a tick in microseconds of song time.
    int64_t SongUs(int32_t tick)
    {
        Map.SetPosition(tick);
        return Map.TimeUs();
    }

    std::unique_ptr<TTestSong> Song;
    TTrackOutputs Outputs;
    TUiQueue Queue;
    std::unique_ptr<TMidiPlayer> Player;
    TMidiPosition Map;
    std::vector<int64_t> Passes;
    std::vector<TSent> Sent;
};

TEST_P(PlaybackTiming, EveryEventLeavesAtTheFirstWakeUpAtOrAfterItsTime)
{
    const TTimingCase &c = GetParam();
    Song = std::make_unique<TTestSong>(c.Ppqn, 4);
    BuildMap(*Song, c.Ppqn);
    const int events = BuildEvents(*Song, c.Ppqn);
    Map.SetMidiData(&Song->Data);

    // Which tick each message on each output stands for.
    std::map<std::pair<int, uint32_t>, int32_t> tickOf;
    for (int t = 1; t <= 3; ++t)
        for (int i = 0; i < Song->Track(t).EventCount(); ++i) {
            const TTrackEvent *event = Song->Track(t).GetEvent(i);
            if (event->Data.Status < 0xF0)
                tickOf[{t, event->Data.ShortMessage()}] = event->Time;
        }
    ASSERT_EQ(int(tickOf.size()), events) << "messages must be unique";

    Outputs.SetMidiData(&Song->Data);
    Outputs.SetActive(true);
    Outputs.OnEvent = [this](TMidiIterator *iterator, int output, const TEventData &data) {
        if (iterator->Advancing())
            Sent.push_back({output, data.ShortMessage(), Passes.size() - 1, MidiSendDueUs()});
    };
    Player = std::make_unique<TMidiPlayer>();
    Player->SetClock(&TestClock);
    Player->SetTimerResolution(1000000); // the real timer never fires: the test wakes the player
    Player->SetPostToUi(Queue.Poster());
    Player->SetTrackOutputs(&Outputs);
    Player->SetTempoPercent(c.TempoPercent);

    const int64_t startUs = NowUs;
    Passes.push_back(startUs); // the start counts as pass 0: it sends nothing
    if (c.FastForward)
        Player->SetFastForward(true);
    else
        Player->SetPlay(true);
    ASSERT_TRUE(Sent.empty());
    const int64_t rate = int64_t(c.TempoPercent) * (c.FastForward ? 4 : 1); // song us per 100 us
    auto wallAfter = [rate](int64_t songUs) { return (songUs * 100 + rate - 1) / rate; };

    size_t seekPass = 0; // passes before it belong to the play from the start
    int64_t seekUs = -1;
    uint32_t late = 7;
    int64_t grid = startUs + PassIntervalUs;
    using TTimePoint = TPassSchedule::TClock::time_point;
    auto timePoint = [](int64_t us) { return TTimePoint(std::chrono::microseconds(us)); };
    TPassSchedule schedule(timePoint(startUs), std::chrono::microseconds(PassIntervalUs));
    int merged = 0; // periodic passes left out for a wake-up soon after
    for (int guard = 0; Player->State() != TMidiPlayer::psStopped; ++guard) {
        ASSERT_LT(guard, 200000) << "playback does not end";
        const int64_t requested = Player->NextWakeUs();
        int64_t wake = std::min(grid, requested);
        if (c.TimerSchedule) {
            const TTimePoint next =
                schedule.NextWake(requested == TMidiPlayer::NoWake ? TPassSchedule::NoRequest : timePoint(requested));
            wake = std::chrono::duration_cast<std::chrono::microseconds>(next.time_since_epoch()).count();
            merged += next > schedule.PeriodicDeadline();
        }
        if (c.LateWakeUps) {
            late = late * 1103515245u + 12345u;
            wake += (late >> 16) % 5 == 0 ? 0 : (late >> 16) % 900;
        }
        NowUs = std::max(NowUs.load(), wake);
        Passes.push_back(NowUs);
        Player->TimerWork();
        schedule.PassRan(timePoint(NowUs), timePoint(NowUs), requested <= NowUs);
        if (NowUs >= grid)
            grid += ((NowUs - grid) / PassIntervalUs + 1) * PassIntervalUs;
        if (seekUs < 0 && c.SeekAtUs >= 0 && NowUs - startUs >= c.SeekAtUs) {
            Player->SetPosition(c.SeekToTick);
            seekUs = NowUs;
            seekPass = Passes.size();
        }
        Queue.ProcessPending();
    }

    if (c.TimerSchedule) {
        EXPECT_GT(merged, 0) << "no periodic pass was merged with a wake-up";
        // The position is still followed: passes at least every interval and a half.
        for (size_t p = 1; p < Passes.size(); ++p)
            EXPECT_LE(Passes[p] - Passes[p - 1], PassIntervalUs * 3 / 2 + (c.LateWakeUps ? 900 : 0)) << "pass " << p;
    }

    // Every event that left, checked against its time.
    int afterSeek = 0, beforeSeek = 0;
    for (const TSent &sent : Sent) {
        auto found = tickOf.find({sent.Output, sent.Message});
        ASSERT_NE(found, tickOf.end()) << std::hex << sent.Message;
        const int32_t tick = found->second;
        const bool seeked = seekUs >= 0 && sent.Pass >= seekPass;
        const int64_t dueUs = seeked ? seekUs + wallAfter(SongUs(tick) - SongUs(c.SeekToTick))
                                     : startUs + wallAfter(SongUs(tick));
        const size_t firstPass = seeked ? seekPass : 1;
        SCOPED_TRACE(::testing::Message() << "output " << sent.Output << " tick " << tick << " due " << dueUs - startUs
                                          << " us, sent " << Passes[sent.Pass] - startUs << " us");
        EXPECT_GE(Passes[sent.Pass], dueUs) << "early";
        // However late the pass, the devices learn the event's own time.
        EXPECT_EQ(sent.DueUs, dueUs) << "the devices were told another due time";
        if (sent.Pass > firstPass) {
            EXPECT_LT(Passes[sent.Pass - 1], dueUs) << "a wake-up at or after its time did not send it";
        }
        if (!c.LateWakeUps) {
            EXPECT_EQ(Passes[sent.Pass], dueUs) << "not on time";
        }
        ++(seeked ? afterSeek : beforeSeek);
    }
    // And every event that was due left.
    if (seekUs < 0) {
        EXPECT_EQ(beforeSeek, events);
        return;
    }
    const int64_t lastPassBeforeSeek = Passes[seekPass - 1];
    int dueBeforeSeek = 0, dueAfterSeek = 0;
    for (const auto &[key, tick] : tickOf) {
        if (startUs + wallAfter(SongUs(tick)) <= lastPassBeforeSeek)
            ++dueBeforeSeek;
        if (tick >= c.SeekToTick)
            ++dueAfterSeek;
    }
    EXPECT_EQ(beforeSeek, dueBeforeSeek);
    EXPECT_EQ(afterSeek, dueAfterSeek);
}

const TTimingCase Cases[] = {
    {"Ppqn96", 96, 100, false, false, -1, 0},
    {"Ppqn96Late", 96, 100, false, true, -1, 0},
    {"Ppqn96Half", 96, 50, false, true, -1, 0},
    {"Ppqn96Quadruple", 96, 400, false, false, -1, 0},
    {"Ppqn480", 480, 100, false, false, -1, 0},
    {"Ppqn480Late", 480, 100, false, true, -1, 0},
    {"Ppqn480Quadruple", 480, 400, false, true, -1, 0},
    {"Ppqn480FastForward", 480, 100, true, false, -1, 0},
    {"Ppqn960", 960, 100, false, false, -1, 0},
    {"Ppqn960Half", 960, 50, false, false, -1, 0},
    {"Ppqn960QuadrupleLate", 960, 400, false, true, -1, 0},
    {"Ppqn480SeekBack", 480, 100, false, false, 900000, 333},
    {"Ppqn480SeekBackLate", 480, 100, false, true, 900000, 333},
    {"Ppqn96SeekForward", 96, 100, false, true, 300000, 250},
    {"Ppqn960SeekForwardQuadruple", 960, 400, false, false, 100000, 2000},
    {"Ppqn96TimerSchedule", 96, 100, false, false, -1, 0, true},
    {"Ppqn96TimerScheduleLate", 96, 100, false, true, -1, 0, true},
    {"Ppqn480SeekBackTimerSchedule", 480, 100, false, false, 900000, 333, true},
    {"Ppqn960HalfTimerSchedule", 960, 50, false, true, -1, 0, true},
};

// The timer thread woken where the player asks it to (NextPassUs), with
// TimerResolution 4 ms as the window sets it: forty events 1 ms apart go in
// a pass per few of them, none before its time, none more than 4 ms after
// it, and the devices are told each one's own time; an event with nothing
// close after it still leaves exactly at its time.
class MergedPasses : public VirtualOutputTest
{
};

TEST_F(MergedPasses, EventsCloseTogetherShareAPassNoneEarlyNoneLaterThanTheTimerResolution)
{
    TTestSong song(500, 2); // 500 ticks per quarter at 500 ms: a tick a millisecond
    song.Tempo(0, 500000);
    constexpr int Burst = 40;
    for (int k = 0; k < Burst; ++k)
        song.Short(1, 100 + k, 0xB0, 1, uint8_t(k));
    song.Short(1, 300, 0xB0, 1, Burst);
    TTrackOutputs outputs;
    outputs.SetMidiData(&song.Data);
    outputs.SetActive(true);
    struct TSent
    {
        int32_t Tick;
        int64_t PassUs, DueUs;
    };
    std::vector<TSent> sent;
    outputs.OnEvent = [&](TMidiIterator *iterator, int, const TEventData &data) {
        if (iterator->Advancing())
            sent.push_back({data.Data2 < Burst ? 100 + data.Data2 : 300, NowUs.load(), MidiSendDueUs()});
    };
    TUiQueue queue;
    {
        TMidiPlayer player;
        player.SetClock(&TestClock);
        player.SetTimerResolution(4);
        player.SetPostToUi(queue.Poster());
        player.SetTrackOutputs(&outputs);
        NowUs = 5000000;
        const int64_t startUs = NowUs;
        player.SetPlay(true);
        std::vector<int64_t> passes;
        for (int guard = 0; player.State() != TMidiPlayer::psStopped; ++guard) {
            ASSERT_LT(guard, 1000) << "playback does not end";
            ASSERT_NE(player.NextPassUs(), TMidiPlayer::NoWake);
            ASSERT_GE(player.NextPassUs(), player.NextWakeUs());
            NowUs = std::max(NowUs.load(), player.NextPassUs());
            passes.push_back(NowUs);
            player.TimerWork();
            queue.ProcessPending();
        }
        ASSERT_EQ(int(sent.size()), Burst + 1);
        int burstPasses = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            const int64_t dueUs = startUs + int64_t(sent[i].Tick) * 1000;
            SCOPED_TRACE(::testing::Message() << "tick " << sent[i].Tick);
            EXPECT_GE(sent[i].PassUs, dueUs) << "early";
            EXPECT_LE(sent[i].PassUs, dueUs + 4000) << "later than the timer resolution";
            EXPECT_EQ(sent[i].DueUs, dueUs) << "the devices were told another due time";
            burstPasses += sent[i].Tick < 300 && (i == 0 || sent[i].PassUs != sent[i - 1].PassUs);
        }
        EXPECT_LE(burstPasses, Burst / 4) << "events 1 ms apart did not share passes";
        EXPECT_EQ(sent.back().PassUs, startUs + 300000) << "a lone event waited for nothing";
    }
    outputs.SetActive(false);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackTiming, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TTimingCase> &info) { return std::string(info.param.Name); });

} // namespace
