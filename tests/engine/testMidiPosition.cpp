// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cmpMidiPosition.h"

#include "tests/engine/songFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

namespace {
// Extreme targets: MinInt as a bar number must not overflow on its way to being refused, and
// MaxInt is where positions and times stop when the true result no longer fits 32 bits.
constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();
constexpr int32_t MinInt = std::numeric_limits<int32_t>::min();

// Counts the notifications a move gives.
class TCountingPosition : public TMidiPosition
{
public:
    int ChangedCount = 0;

protected:
    // Moves and song changes can both end here, so a test sets ChangedCount back to 0 after its
    // setup and before the move it wants to measure.
    void Changed() override { ++ChangedCount; }
};

struct TBbt
{
    int32_t Bar, Beat, Tick;
    bool operator==(const TBbt &) const = default;
};
TBbt BbtOf(const TMidiPosition &p) { return {p.Bar(), p.Beat(), p.Tick()}; }
// gtest finds this by argument-dependent lookup, so a failed comparison or a PrintToString trace
// shows (1, 2, 179) instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const TBbt &b)
{
    return os << "(" << b.Bar << ", " << b.Beat << ", " << b.Tick << ")";
}

// Every field a position holds, for comparing two positions.
auto Fields(const TMidiPosition &p)
{
    // make_tuple copies the values, so a result kept in a variable is a snapshot that later moves
    // of the position do not change.
    return std::make_tuple(p.MidiData(), p.Position(), p.Time(), p.PPQN(), p.MsPerQuarter(), p.TempoTick(),
                           p.TempoTime(), p.DenominatorExponent(), p.BeatsPerBar(), p.SignatureTick(),
                           p.SignatureBar(), p.TicksPerBar(), p.TicksPerBeat(), p.Bar(), p.Beat(), p.Tick(),
                           p.MapIndex());
}

// The state before any track 0 event is applied: 600 ms per quarter, 4/4, and MapIndex 0. With
// denominator exponent 2 a beat is a quarter, so it is as long as the PPQN. A song's own tempo at
// tick 0 must not show here.
void ExpectResetState(const TMidiPosition &p, int32_t ppqn)
{
    EXPECT_EQ(p.Position(), 0);
    EXPECT_EQ(p.Time(), 0);
    EXPECT_EQ(p.PPQN(), ppqn);
    EXPECT_EQ(p.MsPerQuarter(), 600);
    EXPECT_EQ(p.TempoTick(), 0);
    EXPECT_EQ(p.TempoTime(), 0);
    EXPECT_EQ(p.DenominatorExponent(), 2);
    EXPECT_EQ(p.BeatsPerBar(), 4);
    EXPECT_EQ(p.SignatureTick(), 0);
    EXPECT_EQ(p.SignatureBar(), 0);
    EXPECT_EQ(p.TicksPerBeat(), ppqn);
    EXPECT_EQ(p.TicksPerBar(), 4 * ppqn);
    EXPECT_EQ(BbtOf(p), (TBbt{0, 0, 0}));
    EXPECT_EQ(p.MapIndex(), 0);
}

// The invariant every completed move by ticks or bar/beat/tick keeps.
void ExpectConsistent(const TMidiPosition &p)
{
    // Counts the tick again from the last signature change. With 6/8 from tick 940 (bar 2) at PPQN
    // 180, (2, 5, 89) gives 940 + (0 * 6 + 5) * 90 + 89 = 1479. The 64-bit product matters for the
    // tests that go up to MaxInt.
    int64_t ticks = p.SignatureTick() +
                    (int64_t(p.Bar() - p.SignatureBar()) * p.BeatsPerBar() + p.Beat()) * p.TicksPerBeat() + p.Tick();
    EXPECT_EQ(ticks, p.Position());
    EXPECT_GE(p.Beat(), 0);
    EXPECT_LT(p.Beat(), p.BeatsPerBar());
    EXPECT_GE(p.Tick(), 0);
    EXPECT_LT(p.Tick(), p.TicksPerBeat());
    // Time is derived from the last tempo change, multiplying before dividing. This does not hold
    // after a move by time, which keeps the time asked for: in TwoTempos 601 ms lands on tick 673,
    // whose own time is 600 ms. Use this check after moves by tick or bar only.
    EXPECT_EQ(p.TimeUs(), p.TempoTimeUs() + int64_t(p.Position() - p.TempoTick()) * p.UsPerQuarter() / p.PPQN());
    EXPECT_EQ(p.Time(), p.TimeUs() / 1000);
}
} // namespace

TEST(MidiPosition, WithoutSongUsesDefaultMap)
{
    TMidiPosition p;
    ExpectResetState(p, 180);
    p.SetPosition(1000);
    // A default bar is 4 * 180 = 720 ticks: 1000 - 720 leaves 280, which is one beat of 180 and
    // 100 ticks.
    EXPECT_EQ(BbtOf(p), (TBbt{1, 1, 100}));
    EXPECT_EQ(p.Time(), 3333); // 1000 * 600 / 180
    p.SetBarBeatTick(2, 3, 5);
    EXPECT_EQ(p.Position(), 2 * 720 + 3 * 180 + 5);
}

TEST(MidiPosition, TickZeroMapWaitsForFirstMove)
{
    TTestSong song(480);
    song.Tempo(0, 500000);
    song.Signature(0, 3, 3);
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    p.Reset();
    EXPECT_EQ(p.PPQN(), 480);
    // Reset returns to the defaults and leaves the events at tick 0 unapplied. The move to tick 0
    // below changes no tick, yet it is what walks those events and brings in 500 ms and 3/8.
    EXPECT_EQ(p.MsPerQuarter(), 600);
    EXPECT_EQ(p.BeatsPerBar(), 4);
    p.SetPosition(0);
    EXPECT_EQ(p.MsPerQuarter(), 500);
    EXPECT_EQ(p.BeatsPerBar(), 3);
    EXPECT_EQ(p.DenominatorExponent(), 3);
    // Exponent 3 means eighth notes: 480 * 4 / 8 = 240 ticks per beat, and three of them make a
    // bar.
    EXPECT_EQ(p.TicksPerBeat(), 240);
    EXPECT_EQ(p.TicksPerBar(), 720);
    EXPECT_EQ(p.SignatureBar(), 0);
}

// Tempo 500 ms per quarter from tick 0, 250 from tick 480, PPQN 480.
class TwoTempos : public ::testing::Test
{
protected:
    TwoTempos()
    {
        song.Tempo(0, 500000);
        song.Tempo(480, 250000);
    }
    TTestSong song{480};
};

TEST_F(TwoTempos, TicksToMilliseconds)
{
    // The change at tick 480 falls at 500 ms. Tick 479 is 479 * 500 / 480 = 498.9, cut to 498;
    // tick 720 is 500 + 240 * 250 / 480 = 625. The last case lies before the one ahead of it, so
    // the walker also has to go back over the tempo change.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {0, 0}, {1, 1}, {479, 498}, {480, 500}, {481, 500}, {720, 625}, {960, 750}, {1440, 1000}, {100, 104},
    };
    TMidiPosition walker; // one position visiting every case in turn, forward and backward
    walker.SetMidiData(&song.Data);
    for (auto [ticks, ms] : cases) {
        SCOPED_TRACE(ticks);
        TMidiPosition fresh;
        fresh.SetMidiData(&song.Data);
        fresh.SetPosition(ticks);
        walker.SetPosition(ticks);
        EXPECT_EQ(fresh.Time(), ms);
        EXPECT_EQ(Fields(walker), Fields(fresh));
        ExpectConsistent(fresh);
    }
}

TEST_F(TwoTempos, MillisecondsToTicks)
{
    // Before 500 ms the old tempo counts: 499 * 480 / 500 = 479.04, tick 479. After it the new one
    // does: 601 ms is 480 + 101 * 480 / 250 = 673.9, tick 673. The closing 250 ms sends the walker
    // backward.
    const std::vector<std::pair<int32_t, int32_t>> cases = {
        {0, 0}, {499, 479}, {500, 480}, {600, 672}, {601, 673}, {750, 960}, {1000, 1440}, {250, 240},
    };
    TMidiPosition walker;
    walker.SetMidiData(&song.Data);
    for (auto [ms, ticks] : cases) {
        SCOPED_TRACE(ms);
        TMidiPosition fresh;
        fresh.SetMidiData(&song.Data);
        fresh.SeekTime(ms);
        walker.SeekTime(ms);
        EXPECT_EQ(fresh.Position(), ticks);
        EXPECT_EQ(fresh.Time(), ms); // the time asked for, not derived again from the ticks
        EXPECT_EQ(Fields(walker), Fields(fresh));
    }
}

TEST(MidiPosition, SingleTempoRoundTrip)
{
    TTestSong song(480);
    song.Tempo(0, 500000);
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    p.SetPosition(960);
    EXPECT_EQ(p.Time(), 1000);
    // Without going back first, the position would already stand at 1000 ms and the seek would
    // show nothing about turning time into ticks.
    p.Reset();
    p.SeekTime(1000);
    EXPECT_EQ(p.Position(), 960);
}

TEST(MidiPosition, TempoKeepsItsMicroseconds)
{
    TTestSong song(480);
    song.Tempo(0, 428571);
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    p.SetPosition(100);
    EXPECT_EQ(p.UsPerQuarter(), 428571);
    EXPECT_EQ(p.MsPerQuarter(), 428); // shown in whole milliseconds
    EXPECT_EQ(p.TimeUs(), 89285);     // 100 * 428571 / 480: multiplied before dividing
    EXPECT_EQ(p.Time(), 89);
}

// 90 beats a minute is 666,667 us per quarter as a file holds it (60,000,000
// / 90 rounded); whole milliseconds per quarter (666) would put bar 9 of a
// 3/4 song (24 quarters) at 15.984 s instead of 16.000 s.
TEST(MidiPosition, NinetyBeatsAMinuteKeepsItsBars)
{
    TTestSong song(480);
    song.Tempo(0, 666667);
    song.Signature(0, 3, 2);
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    p.SetBarBeatTick(8, 0, 0);
    EXPECT_EQ(p.Position(), 24 * 480);
    EXPECT_EQ(p.TimeUs(), 16000008); // 24 x 666,667 us
    EXPECT_EQ(p.Time(), 16000);
    EXPECT_EQ(p.TimeAtTick(24 * 480), 16000);
    // In 4/4, bar 9 is 32 quarters: 21.333 s.
    TTestSong common(480);
    common.Tempo(0, 666667);
    TMidiPosition q;
    q.SetMidiData(&common.Data);
    q.SetBarBeatTick(8, 0, 0);
    EXPECT_EQ(q.TimeUs(), 21333344);
    EXPECT_EQ(q.Time(), 21333);
}

TEST(MidiPosition, EachTempoSegmentTruncatesOnItsOwn)
{
    // Two equal tempos: the boundary at tick 1 truncates once more than one
    // long segment would (500000 + 500000 us against 2000002 / 2).
    TTestSong split(2), whole(2);
    split.Tempo(0, 1000001);
    split.Tempo(1, 1000001);
    whole.Tempo(0, 1000001);
    TMidiPosition a, b;
    a.SetMidiData(&split.Data);
    b.SetMidiData(&whole.Data);
    a.SetPosition(2);
    b.SetPosition(2);
    // The time of a tempo change is itself held in whole microseconds, so what follows counts on
    // from 500000 and not from 500000.5.
    EXPECT_EQ(a.TempoTimeUs(), 500000);
    EXPECT_EQ(a.TimeUs(), 1000000);
    EXPECT_EQ(b.TimeUs(), 1000001);
}

TEST(MidiPosition, ProductsNeedSixtyFourBits)
{
    TTestSong song(480);
    song.Tempo(0, 0xFFFFFF); // 16777215 us per quarter
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    p.SetPosition(1000000); // 1000000 * 16777215 does not fit 32 bits
    EXPECT_EQ(p.Time(), 34952531);
    p.Reset();
    p.SeekTime(34952531); // 34952531000 * 480 does not either
    // Tick 1000000 lies at 34952531250 us. Asking for whole milliseconds leaves out the last 250
    // us, which puts the target just short of that tick, and truncation gives the one before.
    EXPECT_EQ(p.Position(), 999999);
}

TEST(MidiPosition, SixEightBars)
{
    TTestSong song(180);
    song.Signature(0, 6, 3);
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    p.SetPosition(1000);
    EXPECT_EQ(p.TicksPerBeat(), 90);
    EXPECT_EQ(p.TicksPerBar(), 540);
    // A 6/8 bar is 6 * 90 = 540 ticks: 1000 - 540 = 460, which is five beats of 90 and 10 ticks.
    EXPECT_EQ(BbtOf(p), (TBbt{1, 5, 10}));
}

TEST(MidiPosition, BeatUnitsFromWholeToSixteenth)
{
    const std::vector<std::pair<uint8_t, int32_t>> cases = {{0, 720}, {1, 360}, {2, 180}, {3, 90}, {4, 45}};
    for (auto [exponent, ticksPerBeat] : cases) {
        SCOPED_TRACE(int(exponent));
        TTestSong song(180);
        song.Signature(0, 3, exponent);
        TMidiPosition p;
        p.SetMidiData(&song.Data);
        // No move is made here: attaching the song is enough to apply a signature at tick 0,
        // unlike Reset, which leaves it waiting. The beat is PPQN * 4 / 2^exponent, so 720, 360,
        // 180, 90 and 45.
        EXPECT_EQ(p.TicksPerBeat(), ticksPerBeat);
        EXPECT_EQ(p.TicksPerBar(), 3 * ticksPerBeat);
    }
}

// 4/4 at PPQN 180, 3/4 from tick 400 (inside bar 0), 6/8 from tick 940
// (exactly one 3/4 bar later).
class SignatureChanges : public ::testing::Test
{
protected:
    SignatureChanges()
    {
        // A 4/4 bar would run to tick 720, so this change cuts bar 0 short and bar 1 begins at
        // 400. From there a 3/4 bar of 540 ticks ends exactly where the 6/8 begins, at 940, as bar
        // 2.
        song.Signature(400, 3, 2);
        song.Signature(940, 6, 3);
        p.SetMidiData(&song.Data);
    }
    TTestSong song{180};
    TMidiPosition p;
};

TEST_F(SignatureChanges, TicksToBarBeatTickAndBack)
{
    const std::vector<std::pair<int32_t, TBbt>> cases = {
        {0, {0, 0, 0}},     {399, {0, 2, 39}},  {400, {1, 0, 0}},  {939, {1, 2, 179}},
        {940, {2, 0, 0}},   {1000, {2, 0, 60}}, {1479, {2, 5, 89}}, {1480, {3, 0, 0}},
        {220, {0, 1, 40}},
    };
    TMidiPosition walker;
    walker.SetMidiData(&song.Data);
    for (auto [ticks, bbt] : cases) {
        SCOPED_TRACE(ticks);
        TMidiPosition fresh;
        fresh.SetMidiData(&song.Data);
        fresh.SetPosition(ticks);
        EXPECT_EQ(BbtOf(fresh), bbt);
        ExpectConsistent(fresh);
        // The walker goes by bar, beat and tick while the fresh position goes by ticks, so equal
        // fields show that both routes pass the same signature changes. The last case takes the
        // walker back into bar 0.
        walker.SetBarBeatTick(bbt.Bar, bbt.Beat, bbt.Tick);
        EXPECT_EQ(walker.Position(), ticks);
        EXPECT_EQ(Fields(walker), Fields(fresh));
    }
}

TEST_F(SignatureChanges, ShortenedBarCountsAsWholeBar)
{
    p.SetPosition(400);
    EXPECT_EQ(p.SignatureBar(), 1);
    EXPECT_EQ(p.SignatureTick(), 400);
    p.SetPosition(940);
    EXPECT_EQ(p.SignatureBar(), 2); // 540 ticks is exactly one 3/4 bar: no extra bar
    // The 6/8 bar has the length of the 3/4 bar before it: 6 * 90 and 3 * 180 are both 540.
    EXPECT_EQ(p.TicksPerBar(), 540);
}

TEST_F(SignatureChanges, BeatsAndTicksRunOnIntoFollowingBars)
{
    // Past a change the target is counted from that change in its own beats and is not allowed to
    // fall before it. (0, 2, 80) is 440 in 4/4, beyond 400; from bar 1 in 3/4 it is 400 + (-1 * 3
    // + 2) * 180 + 80 = 300, so it stays at 400. (1, 7, 0) runs past 940 and becomes 940 + (-1 * 6
    // + 7) * 90 = 1030.
    const std::vector<std::pair<TBbt, int32_t>> cases = {
        {{1, 3, 0}, 940},  // beat 3 of a 3/4 bar is the next bar
        {{1, 0, 200}, 600}, // tick beyond the beat
        {{3, -1, 0}, 1390}, // a beat before the bar's start runs back into the bar before
        // Counted again in the new bar numbering, places cut off by a change
        // (or running on past it in the old beats) land on the change.
        {{0, 2, 80}, 400},
        {{0, 3, 0}, 400},
        {{0, 3, 10}, 410},
        {{1, 5, 0}, 940},
        {{1, 6, 0}, 940},
        {{1, 7, 0}, 1030},
    };
    for (auto [bbt, ticks] : cases) {
        SCOPED_TRACE(::testing::PrintToString(bbt));
        TMidiPosition fresh;
        fresh.SetMidiData(&song.Data);
        fresh.SetBarBeatTick(bbt.Bar, bbt.Beat, bbt.Tick);
        EXPECT_EQ(fresh.Position(), ticks);
        ExpectConsistent(fresh);
        TMidiPosition direct;
        direct.SetMidiData(&song.Data);
        direct.SetPosition(ticks);
        // Equal fields, not just equal ticks: an overrunning target must leave the same bar, beat,
        // tempo and map index as a direct move to the tick it ends on.
        EXPECT_EQ(Fields(fresh), Fields(direct));
    }
}

TEST(MidiPosition, RunOnInFourFour)
{
    TMidiPosition p;
    // Five beats of 180 are 900 ticks, one bar of four beats and one beat more.
    p.SetBarBeatTick(0, 5, 0);
    EXPECT_EQ(BbtOf(p), (TBbt{1, 1, 0}));
    EXPECT_EQ(p.Position(), 900);
}

TEST(MidiPosition, ForwardContinuesBackwardRestarts)
{
    TTestSong song(480);
    song.Tempo(0, 500000);
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    p.SetPosition(960);
    EXPECT_EQ(p.MapIndex(), 4); // port, name, tempo, end of track
    // A tempo change the position has already walked past is not seen by a
    // forward move, which continues from MapIndex...
    song.Tempo(480, 250000);
    p.SetPosition(1440);
    EXPECT_EQ(p.Time(), 1500);
    // ...but any backward move walks track 0 again from the start.
    p.SetPosition(1200);
    // The tempo added at 480 counts now: 500 ms up to it, then 720 ticks at 250 ms per quarter,
    // 375 ms. The forward move after this keeps it and reaches 500 + 500 ms.
    EXPECT_EQ(p.Time(), 875);
    p.SetPosition(1440);
    EXPECT_EQ(p.Time(), 1000);
}

TEST(MidiPosition, BackwardByAnyMoveResets)
{
    TTestSong song(480);
    song.Tempo(0, 500000);
    song.Tempo(960, 250000);
    // Gives a new position at tick 1920, behind the tempo change at 960, so each backward move
    // starts with 250 ms per quarter in force. Had the map not been walked again from the start,
    // that tempo would still stand after the move.
    auto moved = [&] {
        auto p = std::make_unique<TMidiPosition>();
        p->SetMidiData(&song.Data);
        p->SetPosition(1920);
        EXPECT_EQ(p->MsPerQuarter(), 250);
        return p;
    };
    auto p = moved();
    p->SeekTime(100);
    EXPECT_EQ(p->MsPerQuarter(), 500);
    // 100 ms at the first tempo: 100 * 480 / 500 = 96 ticks.
    EXPECT_EQ(p->Position(), 96);
    p = moved();
    p->SetBarBeatTick(0, 1, 0);
    EXPECT_EQ(p->MsPerQuarter(), 500);
    EXPECT_EQ(p->Time(), 500);
    p = moved();
    p->Seek(10);
    EXPECT_EQ(p->MsPerQuarter(), 500);
    EXPECT_EQ(p->Time(), 10);
}

TEST(MidiPosition, BarBeatTickLandingBeforeCurrentTickResets)
{
    // (1, 1, -200) compares above (1, 0, 50) yet lies before it.
    TTestSong song(180);
    song.Tempo(0, 500000);
    song.Tempo(760, 250000);
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    p.SetBarBeatTick(1, 0, 50); // tick 770, past the tempo change
    EXPECT_EQ(p.MsPerQuarter(), 250);
    // Bar 1, beat 1 is tick 900, and 200 less is 700, before the tempo change at 760. Whether a
    // move goes backward has to be judged by the tick it lands on, since comparing bar and beat
    // would call this one forward and keep the 250 ms tempo.
    p.SetBarBeatTick(1, 1, -200);
    TMidiPosition direct;
    direct.SetMidiData(&song.Data);
    direct.SetPosition(700);
    EXPECT_EQ(Fields(p), Fields(direct));
    EXPECT_EQ(p.MsPerQuarter(), 500);
}

TEST(MidiPosition, NegativeTargets)
{
    TTestSong song(480);
    song.Tempo(0, 500000);
    TCountingPosition p;
    p.SetMidiData(&song.Data);
    p.SetPosition(1000);
    p.ChangedCount = 0;

    // A target before the start leaves the plain reset state, with 600 ms per quarter and not the
    // song's 500, because the events at tick 0 are not applied. SetPosition gives its notification
    // all the same, while SetBarBeatTick below gives none.
    p.SetPosition(-5);
    ExpectResetState(p, 480);
    EXPECT_EQ(p.ChangedCount, 1); // still notifies

    p.SetPosition(1000);
    p.ChangedCount = 0;
    p.SetBarBeatTick(0, 0, -1);
    ExpectResetState(p, 480);
    EXPECT_EQ(p.ChangedCount, 0);

    // Counted through, -1 * 4 + 3 is one beat before the start, tick -480. The beat cannot make up
    // for the negative bar.
    p.SetBarBeatTick(-1, 3, 0);
    ExpectResetState(p, 480);
    p.SetBarBeatTick(MinInt, 0, 0);
    ExpectResetState(p, 480);
    EXPECT_EQ(p.ChangedCount, 0);
}

TEST(MidiPosition, RewindToStartAppliesTickZeroMap)
{
    TTestSong song(480);
    song.Tempo(0, 500000);
    song.Signature(0, 3, 2);
    song.Tempo(960, 250000);
    TCountingPosition p;
    p.SetMidiData(&song.Data);
    p.SetPosition(2000);
    // Tick 0 is a real target, unlike the negative ones: the walk starts again and applies the
    // events standing there, then stops before the tempo at 960.
    p.SetBarBeatTick(0, 0, 0);
    EXPECT_EQ(p.Position(), 0);
    EXPECT_EQ(p.MsPerQuarter(), 500);
    EXPECT_EQ(p.BeatsPerBar(), 3);
    EXPECT_EQ(p.MapIndex(), 4); // port, name, tempo and signature at tick 0
}

TEST(MidiPosition, WhichMovesNotify)
{
    TTestSong song(480), other(96);
    song.Short(0, 300, 0x90, 60, 100);
    struct TCase
    {
        const char *Name;
        // Lambdas without captures convert to a plain function pointer, so the songs come in as
        // parameters: first the one attached, then another.
        void (*Move)(TMidiPosition &, TMidiData &, TMidiData &);
        int Notifications;
    };
    // Seek and SeekTime are the silent forms of SetPosition and SetTime. Attaching a song notifies
    // when it differs from the one already held, and Reset and Assign do not notify.
    const TCase cases[] = {
        {"SetPosition", [](TMidiPosition &p, TMidiData &, TMidiData &) { p.SetPosition(10); }, 1},
        {"Seek", [](TMidiPosition &p, TMidiData &, TMidiData &) { p.Seek(10); }, 0},
        {"SetTime", [](TMidiPosition &p, TMidiData &, TMidiData &) { p.SetTime(10); }, 1},
        {"SeekTime", [](TMidiPosition &p, TMidiData &, TMidiData &) { p.SeekTime(10); }, 0},
        {"SetBarBeatTick", [](TMidiPosition &p, TMidiData &, TMidiData &) { p.SetBarBeatTick(1, 0, 0); }, 1},
        {"GoToEnd", [](TMidiPosition &p, TMidiData &, TMidiData &) { p.GoToEnd(); }, 1},
        {"GoToLastEvent", [](TMidiPosition &p, TMidiData &, TMidiData &) { p.GoToLastEvent(); }, 1},
        {"Reset", [](TMidiPosition &p, TMidiData &, TMidiData &) { p.Reset(); }, 0},
        {"same song", [](TMidiPosition &p, TMidiData &s, TMidiData &) { p.SetMidiData(&s); }, 0},
        {"other song", [](TMidiPosition &p, TMidiData &, TMidiData &o) { p.SetMidiData(&o); }, 1},
        {"Assign", [](TMidiPosition &p, TMidiData &, TMidiData &) { TMidiPosition q; p.Assign(q); }, 0},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TCountingPosition p;
        p.SetMidiData(&song.Data);
        // Attaching the song just above has already been counted, so the count starts again here
        // for the move under test.
        p.ChangedCount = 0;
        c.Move(p, song.Data, other.Data);
        EXPECT_EQ(p.ChangedCount, c.Notifications);
    }
}

TEST(MidiPosition, AttachingAnotherSongKeepsTheTick)
{
    TTestSong song(480);
    song.Tempo(0, 500000);
    TMidiPosition p;
    p.SetPosition(1000);
    // The tick is what stays; time and bar are worked out again from the new song. The same 1000
    // ticks are 3333 ms at PPQN 180 with the default tempo, but 1041 ms here, and two beats of 480
    // plus 40.
    p.SetMidiData(&song.Data);
    EXPECT_EQ(p.Position(), 1000);
    EXPECT_EQ(p.PPQN(), 480);
    EXPECT_EQ(p.Time(), 1041); // 1000 * 500 / 480
    EXPECT_EQ(BbtOf(p), (TBbt{0, 2, 40}));
    p.SetMidiData(nullptr);
    EXPECT_EQ(p.Position(), 1000);
    EXPECT_EQ(p.PPQN(), 180);
    EXPECT_EQ(p.Time(), 3333);
}

TEST(MidiPosition, TimeTruncationNeverLeavesTheSignature)
{
    // Tick 1 is 85,714 us at 600 ms per quarter and PPQN 7; 85,714 us is
    // tick 0.99999, which truncates to before the 3/4 change the position
    // stands on.
    TTestSong song(7);
    song.Signature(1, 3, 2);
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    p.SetPosition(1);
    EXPECT_EQ(p.TimeUs(), 85714);
    p.SeekTimeUs(85714);
    EXPECT_EQ(p.Position(), 1);
    EXPECT_EQ(BbtOf(p), (TBbt{1, 0, 0}));
    p.SeekTimeUs(85715);
    EXPECT_EQ(p.Position(), 1);
    // 171429 * 7 / 600000 is just over 2. One microsecond less would give 1.99999 and stay on tick
    // 1.
    p.SeekTimeUs(171429);
    EXPECT_EQ(p.Position(), 2);
    EXPECT_EQ(BbtOf(p), (TBbt{1, 0, 1}));
}

TEST(MidiPosition, NegativeTimeStaysAtTheStart)
{
    TTestSong song(480);
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    p.SetPosition(960);
    p.SeekTime(-100);
    // The time keeps the negative value asked for, while the tick stops at 0, so the two need not
    // agree after such a move.
    EXPECT_EQ(p.Time(), -100);
    EXPECT_EQ(p.Position(), 0);
    EXPECT_EQ(BbtOf(p), (TBbt{0, 0, 0}));
}

TEST(MidiPosition, SeekTimeWithoutSongMovesOnlyTheTime)
{
    TMidiPosition p;
    // With no song the time is stored but not turned into ticks; at the default tempo it would
    // have been 1000 * 180 / 600 = 300. SetPosition does work out a time without a song.
    p.SeekTime(1000);
    EXPECT_EQ(p.Time(), 1000);
    EXPECT_EQ(p.Position(), 0);
    EXPECT_EQ(BbtOf(p), (TBbt{0, 0, 0}));
}

TEST(MidiPosition, EndTickIgnoresTrailingMetaAndSysex)
{
    TTestSong song(480, 4);
    song.Tempo(100, 500000);                // track 0: meta events only
    song.Short(1, 200, 0x90, 60, 100);
    song.Short(1, 300, 0x80, 60, 0);
    song.Meta(500, Midi::MetaText, {'x'}, 1);
    song.Short(2, 250, 0xB0, 7, 100);
    song.Sysex(2, 900, {0xF0, 0x7E, 0xF7});
    song.Clear(3);                          // a track without events counts for nothing
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    // In tracks 1 and 2 the end is the last event that is neither meta nor sysex: 300, in spite of
    // the text at 500, and 250, in spite of the sysex at 900. The song ends with the later of the
    // two.
    EXPECT_EQ(p.EndTick(), 300);
    p.GoToEnd();
    EXPECT_EQ(p.Position(), 300);
    p.GoToLastEvent();
    EXPECT_EQ(p.Position(), 900); // the end-of-track event that followed the sysex
}

TEST(MidiPosition, EndTickOfMetaOnlyTrackIsItsFirstEvent)
{
    TTestSong song(480, 2);
    song.Clear(1);
    song.Meta(70, Midi::MetaText, {'b'}, 1);
    // Added after the event at 70 but earlier in time, so this one is the first event of the track
    // and sets the end.
    song.Meta(50, Midi::MetaText, {'a'}, 1);
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    EXPECT_EQ(p.EndTick(), 50);
}

TEST(MidiPosition, EmptySongsEndAtZero)
{
    TTestSong noTracks(480, 0), noEvents(480, 2);
    noEvents.Clear(0);
    noEvents.Clear(1);
    for (TMidiData *song : {&noTracks.Data, &noEvents.Data, static_cast<TMidiData *>(nullptr)}) {
        TMidiPosition p;
        // Attaching a song keeps the tick, so starting at 500 makes GoToLastEvent really move back
        // to 0.
        p.SetPosition(500);
        p.SetMidiData(song);
        EXPECT_EQ(p.EndTick(), 0);
        p.GoToLastEvent();
        EXPECT_EQ(p.Position(), 0);
    }
}

TEST_F(SignatureChanges, AssignCopiesEverythingAndStaysIndependent)
{
    song.Tempo(0, 500000);
    song.Tempo(700, 300000);
    p.SetPosition(1000);
    TCountingPosition copy;
    copy.Assign(p);
    EXPECT_EQ(Fields(copy), Fields(p));
    EXPECT_EQ(copy.ChangedCount, 0);
    auto before = Fields(p);
    // The copy stands in bar 2 at tick 1000; the next bar begins one 6/8 bar after 940, at 1480.
    // The original must not move with it, and the copy must end up with the same fields as a
    // position that walked there itself.
    copy.SetBarBeatTick(copy.Bar() + 1, 0, 0); // continues the walk from the copied MapIndex
    EXPECT_EQ(Fields(p), before);
    TMidiPosition direct;
    direct.SetMidiData(&song.Data);
    direct.SetPosition(1480);
    EXPECT_EQ(Fields(copy), Fields(direct));
}

// A call that must not compile cannot be tried in a running test, so the concept asks whether
// p.Assign(source) is well formed, and the static_asserts check the answer when the test is built.
template <class T>
concept AssignableFrom = requires(TMidiPosition &p, const T &source) { p.Assign(source); };
static_assert(AssignableFrom<TCountingPosition>, "any position can be the source");
static_assert(!AssignableFrom<TMidiData>, "only a position can be the source");

// Forward steps from a walked position and a fresh seek agree everywhere.
TEST(MidiPosition, StepwiseWalkMatchesDirectSeeks)
{
    TTestSong song(96);
    song.Tempo(0, 500000);
    song.Signature(0, 4, 2);
    song.Tempo(150, 333333);
    song.Signature(200, 7, 3);
    song.Tempo(350, 1200000);
    song.Signature(470, 2, 1);
    song.Signature(470, 5, 4); // two signatures at one tick: the second one holds
    // In force for one tick, which is worth 61 / 96 us and truncates to nothing, so ticks 800 and
    // 801 share the same time.
    song.Tempo(800, 61);
    song.Tempo(801, 640000);
    TMidiPosition walker;
    walker.SetMidiData(&song.Data);
    // Steps of 7 land exactly on the change at 350 and pass over the others between two steps; the
    // one from 798 to 805 crosses two tempo changes at once.
    for (int32_t tick = 0; tick <= 1200; tick += 7) {
        SCOPED_TRACE(tick);
        walker.SetPosition(tick);
        TMidiPosition fresh;
        fresh.SetMidiData(&song.Data);
        fresh.SetPosition(tick);
        ASSERT_EQ(Fields(walker), Fields(fresh));
        ExpectConsistent(fresh);
        TMidiPosition byBar;
        byBar.SetMidiData(&song.Data);
        byBar.SetBarBeatTick(fresh.Bar(), fresh.Beat(), fresh.Tick());
        ASSERT_EQ(Fields(byBar), Fields(fresh));
        TMidiPosition byTime;
        byTime.SetMidiData(&song.Data);
        byTime.SeekTime(fresh.Time());
        // Whole milliseconds cannot tell neighbouring ticks apart; the time
        // gives the first tick of that millisecond at most.
        EXPECT_LE(byTime.Position(), tick);
        TMidiPosition check;
        check.SetMidiData(&song.Data);
        check.SetPosition(byTime.Position());
        // The tick found for a time must not itself lie later than that time, even where
        // truncation or a signature change moved it.
        EXPECT_LE(check.Time(), fresh.Time());
    }
    TMidiPosition end;
    end.SetMidiData(&song.Data);
    end.SetPosition(1200);
    EXPECT_EQ(end.BeatsPerBar(), 5);
    EXPECT_EQ(end.DenominatorExponent(), 4);
    EXPECT_EQ(end.SignatureBar(), 2); // 200 ticks of 4/4 and 270 of 7/8: one shortened bar each
}

// ---------------------------------------------------------------- file values no arithmetic can use

TEST(MidiPosition, ZeroDivisionMeasuresLikeANewSong)
{
    TTestSong song(0);
    song.Tempo(0, 500000);
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    // A division of 0 would be a divisor in the time formula, so the default 180 takes its place:
    // 360 ticks at 500 ms per quarter are 1000 ms.
    EXPECT_EQ(p.PPQN(), 180);
    p.SetPosition(360);
    EXPECT_EQ(p.Time(), 1000);
    p.SeekTime(500);
    EXPECT_EQ(p.Position(), 180);
}

TEST(MidiPosition, TempoZeroPlaysAsOneMicrosecond)
{
    struct TCase
    {
        uint32_t Microseconds;
        int32_t Us, Ms; // the tempo played, and shown
    };
    // Both values are kept at 1 or more. 999 us is played as it is but shown as 1 ms, not 0, while
    // from 1000 us up the shown value is the plain truncated one.
    const TCase cases[] = {
        {0, 1, 1}, {999, 999, 1}, {1000, 1000, 1}, {1999, 1999, 1}, {2000, 2000, 2}, {500000, 500000, 500},
        {0xFFFFFF, 16777215, 16777},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Microseconds);
        TTestSong song(480);
        song.Tempo(0, c.Microseconds);
        TMidiPosition p;
        p.SetMidiData(&song.Data);
        EXPECT_EQ(p.UsPerQuarter(), c.Us);
        EXPECT_EQ(p.MsPerQuarter(), c.Ms);
        p.SeekTime(10);
        EXPECT_EQ(p.Position(), int64_t(10000) * 480 / c.Us);
    }
}

TEST(MidiPosition, UnusableSignaturesArePassedOver)
{
    struct TCase
    {
        // The first two are what the file holds; the next three are what the position must report,
        // which is the default 4/4 wherever the signature cannot be used.
        uint8_t Beats, Exponent;
        int32_t BeatsPerBar, Exponent_, TicksPerBeat;
    };
    // PPQN 480: exponent 10 gives one tick per beat, 11 would give none.
    const TCase cases[] = {
        {0, 2, 4, 2, 480},   {3, 11, 4, 2, 480}, {3, 40, 4, 2, 480},  {3, 255, 4, 2, 480},
        {3, 10, 3, 10, 1},   {255, 0, 255, 0, 1920}, {1, 2, 1, 2, 480},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.Beats) << "/2^" << int(c.Exponent));
        TTestSong song(480);
        song.Signature(100, c.Beats, c.Exponent);
        TMidiPosition p;
        p.SetMidiData(&song.Data);
        p.SetPosition(5000);
        EXPECT_EQ(p.MapIndex(), 4); // passed either way
        EXPECT_EQ(p.BeatsPerBar(), c.BeatsPerBar);
        EXPECT_EQ(p.DenominatorExponent(), c.Exponent_);
        EXPECT_EQ(p.TicksPerBeat(), c.TicksPerBeat);
        ExpectConsistent(p);
        // Moving on by one more bar shows that the bar length in force can still be counted with,
        // whether the signature was taken or passed over.
        p.SetBarBeatTick(p.Bar() + 1, 0, 0);
        ExpectConsistent(p);
    }
}

TEST(MidiPosition, TruncatedMapEventsArePassedOver)
{
    TTestSong song(480);
    song.Meta(0, Midi::MetaTempo, {0x07, 0xA1});  // two of three tempo bytes
    song.Meta(0, Midi::MetaTempo, {});             // type only
    song.Meta(0, Midi::MetaTimeSignature, {3});    // numerator only
    song.Meta(0, Midi::MetaTimeSignature, {3, 3}); // numerator and denominator suffice
    TMidiPosition p;
    p.SetMidiData(&song.Data);
    EXPECT_EQ(p.MsPerQuarter(), 600);
    EXPECT_EQ(p.BeatsPerBar(), 3);
    EXPECT_EQ(p.DenominatorExponent(), 3);
}

TEST(MidiPosition, ResultsBeyondThirtyTwoBitsStopAtTheLimit)
{
    TTestSong slow(1);
    slow.Tempo(0, 0xFFFFFF);
    TMidiPosition p;
    p.SetMidiData(&slow.Data);
    p.SetPosition(MaxInt);
    EXPECT_EQ(p.Position(), MaxInt);
    EXPECT_EQ(p.Time(), MaxInt);
    // At PPQN 1 a beat is a single tick, so MaxInt is 4 * 536870911 + 3: the last beat of its bar.
    EXPECT_EQ(BbtOf(p), (TBbt{536870911, 3, 0}));

    TTestSong fast(65535);
    fast.Tempo(0, 1000);
    TMidiPosition q;
    q.SetMidiData(&fast.Data);
    // At this tempo a millisecond is 65535 ticks, so the tick stops at the limit while the time
    // stays as asked.
    q.SeekTime(MaxInt);
    EXPECT_EQ(q.Time(), MaxInt);
    EXPECT_EQ(q.Position(), MaxInt);

    TMidiPosition r;
    r.SetMidiData(&fast.Data);
    r.SetBarBeatTick(MaxInt, MaxInt, MaxInt);
    EXPECT_EQ(r.Position(), MaxInt);
    // The bar, beat and tick asked for cannot be kept, so they must have been counted again from
    // the tick where the move stopped.
    ExpectConsistent(r);
}

// Looking ahead from a place in the song gives the times a move would give:
// through tempo changes not yet passed, changes that do not divide evenly,
// a change inside a beat, and non-tempo events in track 0 on the way.
TEST(MidiPosition, LookingAheadAgreesWithMoving)
{
    // At 96 a tick lasts several milliseconds, at 960 several ticks share one, so both ways of
    // rounding between ticks and milliseconds come up.
    for (int ppqn : {96, 480, 960}) {
        SCOPED_TRACE(ppqn);
        TTestSong song(ppqn);
        song.Tempo(0, 428571);
        song.Signature(0, 3, 2);
        song.Tempo(ppqn / 2 + 1, 333333);
        song.Meta(ppqn, Midi::MetaText, {'x'});
        song.Tempo(ppqn * 2, 612345);
        song.Signature(ppqn * 3 - 7, 6, 3);
        song.Tempo(ppqn * 3, 250001);
        const int32_t last = ppqn * 5;
        // The time of each tick, found by moving there. Times never fall as ticks rise, which the
        // binary search below depends on.
        std::vector<int32_t> timeOf(size_t(last) + 1);
        TMidiPosition moved;
        moved.SetMidiData(&song.Data);
        for (int32_t tick = 0; tick <= last; ++tick) {
            moved.SetPosition(tick);
            timeOf[size_t(tick)] = moved.Time();
        }
        // The starting points are the song's start, a place inside a beat, a tick exactly on a
        // tempo change, the tick before one, and a place behind the last change.
        for (int32_t from : {0, ppqn / 3, ppqn / 2 + 1, ppqn * 2 - 1, ppqn * 3 + 5}) {
            TMidiPosition ahead;
            ahead.SetMidiData(&song.Data);
            ahead.SetPosition(from);
            for (int32_t tick = from; tick <= last; ++tick)
                ASSERT_EQ(ahead.TimeAtTick(tick), timeOf[size_t(tick)]) << "from " << from << " tick " << tick;
            // Stopping short of the last time in the table makes sure the search finds a later
            // tick; at the end itself the table could not tell which tick comes last.
            for (int32_t ms = ahead.Time(); ms < timeOf.back(); ++ms) {
                // The last tick whose time is at or before ms.
                auto after = std::upper_bound(timeOf.begin(), timeOf.end(), ms);
                // At PPQN 960 ticks 0, 1 and 2 fall in millisecond 0 and tick 3, at 1339 us, in
                // the next. For ms 0 the search stops at index 3, and one less is tick 2.
                ASSERT_EQ(ahead.LastTickAtTime(ms), int32_t(after - timeOf.begin()) - 1) << "from " << from << " ms " << ms;
            }
            EXPECT_EQ(ahead.Position(), from); // nothing moved
            // Moving by time onto the last tick reached, bars and map included.
            TMidiPosition reached, byTick;
            reached.SetMidiData(&song.Data);
            byTick.SetMidiData(&song.Data);
            reached.SetPosition(from);
            for (int32_t ms = reached.Time(); ms < timeOf.back(); ms += 3) {
                // Unlike SeekTime, this goes to the last tick whose whole-millisecond time has
                // come. At PPQN 960, 3 ms leads to tick 8 (3571 us), where SeekTime would truncate
                // 6.72 to tick 6.
                reached.SeekTimeReached(ms);
                byTick.Seek(ahead.LastTickAtTime(ms));
                ASSERT_EQ(reached.Time(), ms);
                ASSERT_EQ(reached.Position(), byTick.Position()) << "ms " << ms;
                // Place and tempo are compared but not the time: the one position keeps the ms
                // asked for, the other has the time of its tick, which can be earlier.
                ASSERT_EQ(std::make_tuple(reached.Bar(), reached.Beat(), reached.Tick(), reached.MsPerQuarter()),
                          std::make_tuple(byTick.Bar(), byTick.Beat(), byTick.Tick(), byTick.MsPerQuarter()));
            }
        }
    }
}
