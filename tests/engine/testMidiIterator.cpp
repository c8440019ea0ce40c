// SPDX-License-Identifier: GPL-3.0-or-later
// The playback iterator, checked against what the virtual outputs receive,
// message by message.
#include "engine/cmpMidiIterator.h"

#include "engine/cmpTrackOutputs.h"
#include "model/unitStreams.h"
#include "platform/unitMidiService.h"
#include "platform/unitVirtualMidi.h"
#include "tests/engine/songFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {
using TLines = std::vector<std::string>;

// A message as a MIDI monitor shows it: only the bytes its status uses.
std::string Hex(uint32_t message)
{
    char text[16];
    const int length = ShortMessageLength(uint8_t(message));
    if (length == 1)
        std::snprintf(text, sizeof text, "%02X", message & 0xFF);
    else if (length == 2)
        std::snprintf(text, sizeof text, "%02X %02X", message & 0xFF, (message >> 8) & 0xFF);
    else
        std::snprintf(text, sizeof text, "%02X %02X %02X", message & 0xFF, (message >> 8) & 0xFF, message >> 16);
    return text;
}
std::string Hex(const TEventData &d) { return Hex(d.ShortMessage()); }

struct TSent
{
    int Output;
    std::string Message;
    bool Advancing;
    bool operator==(const TSent &) const = default;
};
std::ostream &operator<<(std::ostream &os, const TSent &s)
{
    return os << "{" << s.Output << ", " << s.Message << (s.Advancing ? ", advancing}" : "}");
}

// A song routed track by track to the virtual outputs, and its iterator.
class MidiIterator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto service = std::make_unique<TVirtualMidiService>(std::string());
        Midi = service.get();
        SetMidiService(std::move(service));
        SetPortSleepFunction([](int) {}); // ports pause when freed; nothing to wait for here
    }

    void TearDown() override
    {
        Iterator.reset();
        Routing.reset();
        SetPortSleepFunction(nullptr);
        SetMidiService(nullptr);
    }

    // Routes every track of the song, track n to virtual output devices[n]
    // (device 0 when not given), attaches the iterator as the player does
    // and forgets what the attaching sent.
    void Route(const std::vector<int> &devices = {})
    {
        Routing = std::make_unique<TTrackOutputs>();
        Routing->SetMidiData(&Song.Data);
        Routing->SetActive(true);
        for (int i = 0; i < int(devices.size()); ++i)
            Routing->Items(i)->SetPortId(devices[size_t(i)]);
        Iterator = std::make_unique<TMidiIterator>();
        Iterator->SetMidiData(&Song.Data);
        Iterator->SetTrackOutputs(Routing.get());
        Iterator->Reset();
        Midi->ClearAll();
    }

    TLines Log(int output) const
    {
        TLines lines;
        for (const TVirtualMidiEvent &event : Midi->Received(output))
            lines.push_back(event.Kind == TVirtualMidiEvent::Reset ? "RESET" : Hex(event.Message));
        return lines;
    }

    // Advances in the player's 4 ms steps until Time reaches ms.
    void PlayUntil(int32_t ms)
    {
        while (Iterator->Time() < ms)
            Iterator->Advance(4);
    }

    TTestSong Song{480, 3};
    TVirtualMidiService *Midi = nullptr;
    std::unique_ptr<TTrackOutputs> Routing;
    std::unique_ptr<TMidiIterator> Iterator;
};

TEST_F(MidiIterator, StartsFinishedWithoutRouting)
{
    TMidiIterator iterator;
    EXPECT_TRUE(iterator.Finished());
    EXPECT_FALSE(iterator.Advancing());
    EXPECT_EQ(iterator.TrackOutputs(), nullptr);
    EXPECT_EQ(iterator.Position(), 0);
    iterator.SetMidiData(&Song.Data);
    iterator.Advance(1000);
    EXPECT_TRUE(iterator.Finished());
    EXPECT_EQ(iterator.Position(), 800);
}

TEST_F(MidiIterator, EventAtTickZeroLeavesWithTheFirstAdvanceThatMoves)
{
    Song.Short(1, 0, 0x90, 60, 100);
    Route();
    Iterator->SetPosition(0);
    Iterator->Advance(0);
    Iterator->Advance(1); // 600 ms per quarter at PPQN 480: 1 ms is still tick 0
    EXPECT_EQ(Iterator->Position(), 0);
    EXPECT_EQ(Log(0), TLines{});
    Iterator->Advance(1);
    EXPECT_EQ(Iterator->Position(), 1);
    EXPECT_EQ(Log(0), TLines{"90 3C 64"});
}

TEST_F(MidiIterator, AdvanceSendsWhatFellDueOutputByOutput)
{
    // 500 ms per quarter at PPQN 480: tick t falls due once Time > t * 500 / 480.
    Song.Tempo(0, 500000);
    Song.Short(1, 0, 0x90, 60, 100);
    Song.Short(1, 10, 0xB0, 7, 90);
    Song.Short(1, 20, 0x80, 60, 0);
    Song.Short(2, 5, 0xC1, 12);
    Song.Short(2, 15, 0x91, 64, 80);
    Song.Short(2, 25, 0xE1, 0, 64);
    Route({0, 0, 1});
    struct TStep
    {
        int32_t Advance;
        int32_t Position;
        TLines Output0, Output1;
    };
    const std::vector<TStep> steps = {
        {4, 3, {"90 3C 64"}, {}},
        {4, 7, {}, {"C1 0C"}},
        {4, 11, {"B0 07 5A"}, {}},
        {4, 15, {}, {}}, // the note-on at 15 waits: due strictly before Position only
        {4, 19, {}, {"91 40 50"}},
        {4, 23, {"80 3C 00"}, {}},
        {4, 26, {}, {"E1 00 40"}},
        {4, 30, {}, {}},
    };
    for (const TStep &step : steps) {
        SCOPED_TRACE(step.Position);
        Iterator->Advance(step.Advance);
        EXPECT_EQ(Iterator->Position(), step.Position);
        EXPECT_EQ(Log(0), step.Output0);
        EXPECT_EQ(Log(1), step.Output1);
        Midi->ClearAll();
    }
}

TEST_F(MidiIterator, OneAdvanceGroupsEventsByOutputNotByTick)
{
    Song.Short(1, 0, 0x90, 60, 100);
    Song.Short(1, 30, 0x80, 60, 0);
    Song.Short(2, 10, 0x91, 62, 100);
    Song.Short(2, 20, 0x81, 62, 0);
    Song.Short(0, 5, 0xB2, 10, 0); // track 0 plays too
    Route();
    Iterator->Advance(50); // Position 40: everything is due at once
    EXPECT_EQ(Log(0), (TLines{"B2 0A 00", "90 3C 64", "80 3C 00", "91 3E 64", "81 3E 00"}));
}

TEST_F(MidiIterator, SeekChasesEverythingButNotes)
{
    Song.Short(1, 100, 0xC0, 10);
    Song.Short(1, 200, 0xB0, 7, 100);
    Song.Short(1, 300, 0x90, 60, 100);
    Song.Short(1, 400, 0x80, 60, 64);
    Song.Short(1, 450, 0x90, 62, 0); // a note-on of velocity 0 is a note too
    Song.Short(1, 500, 0xE0, 0, 80);
    Song.Short(1, 550, 0xD0, 33);
    Song.Short(1, 560, 0xA0, 60, 20);
    Song.Sysex(1, 600, {0xF0, 0x43, 0x10, 0xF7});
    Song.Meta(650, Midi::MetaText, {'x'}, 1);
    Song.Short(1, 1000, 0xB0, 10, 0); // at the target: waits
    Route();
    Iterator->SetPosition(1000);
    EXPECT_EQ(Log(0), (TLines{"C0 0A", "B0 07 64", "E0 00 50", "D0 21", "A0 3C 14"}));
    EXPECT_FALSE(Iterator->Finished());
}

TEST_F(MidiIterator, ForwardSeekSendsOnlyTheStretchPassed)
{
    Song.Short(1, 100, 0xC0, 10);
    Song.Short(1, 200, 0xB0, 7, 100);
    Song.Short(1, 300, 0xB0, 10, 20);
    Route();
    Iterator->SetPosition(150);
    EXPECT_EQ(Log(0), TLines{"C0 0A"});
    Midi->ClearAll();
    Iterator->SetBarBeatTick(0, 0, 250); // a forward move by bar/beat/tick chases too
    EXPECT_EQ(Log(0), TLines{"B0 07 64"});
    Midi->ClearAll();
    Iterator->SetTime(1000); // 800 ticks
    EXPECT_EQ(Log(0), TLines{"B0 0A 14"});
}

TEST_F(MidiIterator, BackwardSeekRewindsResendsPatchesAndChasesFromTheStart)
{
    Song.Track(1).Patch = 5; // the track's own program, sent with the patches
    Song.Short(1, 100, 0xC0, 10);
    Song.Short(1, 200, 0xB0, 7, 100);
    Song.Short(1, 300, 0xB0, 7, 50);
    Route({1, 0, 2}); // the other tracks' programs (0) on other devices
    EXPECT_EQ(Log(0), TLines{}); // attaching sent C0 05 already; cleared
    Iterator->SetPosition(1000);
    EXPECT_EQ(Log(0), (TLines{"C0 0A", "B0 07 64", "B0 07 32"}));
    Midi->ClearAll();
    Iterator->SetPosition(250);
    // The device has program 10 now, so the track's program differs and goes
    // out again before the chase from tick 0.
    EXPECT_EQ(Log(0), (TLines{"C0 05", "C0 0A", "B0 07 64"}));
    EXPECT_EQ(Routing->Items(1)->NextEvent(), Song.Track(1).FindEvent(300, false));
}

TEST_F(MidiIterator, AttachingARoutingRewindsAndSendsPatches)
{
    Song.Track(2).Patch = 7;
    Song.Track(2).Channel = 3;
    Song.Short(1, 100, 0xB0, 7, 100);
    Route();
    Iterator->SetPosition(1000);
    EXPECT_EQ(Routing->Items(1)->NextEvent(), Song.Track(1).EventCount());
    Routing->Items(2)->Port()->SetPatch(0, 0, 3); // something else was selected meanwhile
    Midi->ClearAll();
    Iterator->SetTrackOutputs(Routing.get());
    EXPECT_EQ(Log(0), TLines{"C3 07"});
    EXPECT_EQ(Routing->Items(1)->NextEvent(), 0);
    EXPECT_EQ(Iterator->Position(), 1000); // the position stays
}

TEST_F(MidiIterator, MutedOutputSendsEverythingButNotesWhilePlaying)
{
    Song.Short(1, 0, 0xC0, 10);
    Song.Short(1, 10, 0x90, 60, 100);
    Song.Short(1, 20, 0xB0, 7, 100);
    Song.Short(1, 30, 0x80, 60, 0);
    Song.Short(2, 10, 0x91, 62, 100);
    Song.Short(2, 30, 0x81, 62, 0);
    Route({0, 0, 1});
    Routing->Items(1)->SetMuted(true);
    PlayUntil(100);
    EXPECT_EQ(Log(0), (TLines{"C0 0A", "B0 07 64"}));
    EXPECT_EQ(Log(1), (TLines{"91 3E 64", "81 3E 00"}));
    EXPECT_TRUE(Iterator->Finished());
}

TEST_F(MidiIterator, MetaAndSysexNeverReachAPortButTempoStillMovesTheClock)
{
    Song.Tempo(0, 500000);
    Song.Tempo(480, 250000); // tick 960 is 750 ms instead of 1000
    Song.Sysex(0, 100, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    Song.Sysex(1, 200, {0xF0, 0x41, 0xF7});
    Song.Meta(300, Midi::MetaText, {'h', 'i'}, 1);
    Song.Short(1, 960, 0x90, 60, 100);
    Route({0, 1});
    Iterator->Advance(750);
    EXPECT_EQ(Iterator->Position(), 960);
    EXPECT_EQ(Log(0), TLines{});
    EXPECT_EQ(Log(1), TLines{});
    Iterator->Advance(1);
    EXPECT_EQ(Log(0), TLines{});
    EXPECT_EQ(Log(1), TLines{"90 3C 64"});
}

TEST_F(MidiIterator, FinishedOnceTheLastEventOfEveryOutputHasGone)
{
    Song.Short(1, 0, 0x90, 60, 100);
    Song.Short(1, 480, 0x80, 60, 0);
    Song.Meta(960, Midi::MetaText, {'z'}, 2); // trailing meta events count
    Route();
    EXPECT_FALSE(Iterator->Finished());
    Iterator->Advance(600); // tick 480: the note-off waits
    EXPECT_FALSE(Iterator->Finished());
    Iterator->Advance(600); // tick 960: track 1 done, track 2's text waits
    EXPECT_FALSE(Iterator->Finished());
    Iterator->Advance(4);
    EXPECT_TRUE(Iterator->Finished());
    EXPECT_EQ(Log(0), (TLines{"90 3C 64", "80 3C 00"}));
}

TEST_F(MidiIterator, ASongEndingAtTheLargestTickPlaysToItsEndAndReleasesItsNote)
{
    constexpr int32_t LastTick = std::numeric_limits<int32_t>::max();
    struct TCase
    {
        const char *What;
        uint32_t Tempo; // microseconds per quarter note
        int Ppqn;
        int32_t Step; // milliseconds per advance
    };
    // Fast enough for the ticks to run out first (30,000 ticks a
    // millisecond), and slow enough for the milliseconds to run out first.
    const TCase cases[] = {{"ticks run out", 1000, 30000, 100000},
                           {"milliseconds run out", 500000, 480, std::numeric_limits<int32_t>::max()}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        Song.Data.SetPPQN(c.Ppqn);
        Song.Clear(0);
        Song.Clear(1);
        Song.Clear(2);
        Song.Tempo(0, c.Tempo);
        // Read from a file, as such a song comes: a note from tick 0 to the
        // largest tick, reached by eight of the largest deltas and 7 more.
        std::vector<uint8_t> events = {0x00, 0x90, 0x3C, 0x64};
        for (int i = 0; i < 8; ++i)
            events.insert(events.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00});
        events.insert(events.end(), {0x07, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
        std::vector<uint8_t> chunk = {'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(events.size())};
        chunk.insert(chunk.end(), events.begin(), events.end());
        TMemoryStream file(chunk);
        Song.Track(1).LoadFromStream(file);
        ASSERT_EQ(Song.Track(1).GetEvent(9)->Time, LastTick);
        Route();
        Iterator->Advance(2);
        EXPECT_EQ(Log(0), TLines{"90 3C 64"});
        for (int pass = 0; pass < 4 && !Iterator->Finished(); ++pass)
            Iterator->Advance(c.Step);
        EXPECT_TRUE(Iterator->Finished());
        EXPECT_EQ(Iterator->Position(), LastTick);
        EXPECT_EQ(Log(0), (TLines{"90 3C 64", "80 3C 00"}));
    }
}

TEST_F(MidiIterator, FinishedAtOnceWithNothingToPlay)
{
    TTestSong empty(480, 2);
    empty.Clear(0);
    empty.Clear(1);
    TTrackOutputs routing;
    routing.SetMidiData(&empty.Data);
    routing.SetActive(true);
    TMidiIterator iterator;
    iterator.SetTrackOutputs(&routing);
    iterator.Reset();
    EXPECT_TRUE(iterator.Finished());

    TTrackOutputs none; // switched off: no outputs
    iterator.SetTrackOutputs(&none);
    iterator.SetPosition(0);
    EXPECT_TRUE(iterator.Finished());
    iterator.SetTrackOutputs(nullptr);
    iterator.Advance(4);
    EXPECT_TRUE(iterator.Finished());
}

TEST_F(MidiIterator, GoToEndChasesUpToTheLastChannelEvent)
{
    Song.Short(1, 100, 0xB0, 7, 100);
    Song.Short(1, 500, 0xB0, 7, 10);
    Song.Sysex(1, 700, {0xF0, 0x01, 0xF7});
    Route();
    Iterator->GoToEnd();
    EXPECT_EQ(Iterator->Position(), 500);
    EXPECT_EQ(Log(0), TLines{"B0 07 64"}); // the last event itself lies at the target and waits
    EXPECT_FALSE(Iterator->Finished());
}

TEST_F(MidiIterator, OnEventReportsEverySentEventWithItsOutput)
{
    Song.Short(1, 10, 0xB0, 7, 100);
    Song.Short(1, 20, 0x90, 60, 100);
    Song.Sysex(1, 25, {0xF0, 0x01, 0xF7});
    Song.Short(2, 15, 0xC1, 3);
    Song.Short(2, 30, 0x91, 62, 100);
    Song.Short(1, 40, 0xB0, 10, 5);
    Route({0, 0, 1});
    std::vector<TSent> sent;
    Routing->OnEvent = [&](TMidiIterator *sender, int port, const TEventData &data) {
        EXPECT_EQ(sender, Iterator.get());
        sent.push_back({port, Hex(data), sender->Advancing()});
    };
    Iterator->SetPosition(25); // chase: no notes, not advancing
    Iterator->Advance(40);     // tick 56: play; the note at 20 was passed by the chase
    EXPECT_EQ(sent, (std::vector<TSent>{{1, "B0 07 64", false}, {2, "C1 03", false}, {1, "B0 0A 05", true},
                                        {2, "91 3E 64", true}}));
    EXPECT_FALSE(Iterator->Advancing());
}

TEST_F(MidiIterator, AttachingAnotherSongKeepsTheTickAndChases)
{
    Song.Short(1, 100, 0xB0, 7, 100);
    Route();
    TTestSong other(480, 2);
    other.Short(1, 50, 0xB0, 7, 1);
    Iterator->SetPosition(500);
    Midi->ClearAll();
    Iterator->SetMidiData(&Song.Data); // the same song: nothing
    EXPECT_EQ(Log(0), TLines{});
    Iterator->SetMidiData(&other.Data); // rewinds the routing (of Song) and chases it to 500 again
    EXPECT_EQ(Iterator->Position(), 500);
    EXPECT_EQ(Log(0), TLines{"B0 07 64"});
}

TEST_F(MidiIterator, AssignTakesOnlyThePosition)
{
    Song.Short(1, 100, 0xB0, 7, 100);
    Route();
    TMidiPosition elsewhere;
    elsewhere.SetMidiData(&Song.Data);
    elsewhere.SetPosition(300);
    Iterator->Assign(elsewhere);
    EXPECT_EQ(Iterator->Position(), 300);
    EXPECT_EQ(Log(0), TLines{}); // no notification, nothing sent
    EXPECT_EQ(Iterator->TrackOutputs(), Routing.get());
    EXPECT_FALSE(Iterator->Finished());
    TMidiPosition copy;
    copy.Assign(*Iterator);
    EXPECT_EQ(copy.Position(), 300);
}

// Whole songs: playing through sends each output exactly its track's channel
// messages in order (without the notes of a muted one), and a seek from the
// start sends exactly the non-note channel messages before the target.
class MidiIteratorGenerated : public MidiIterator
{
protected:
    void SetUp() override
    {
        MidiIterator::SetUp();
        std::mt19937 random(20240601);
        Song.Tempo(0, 400000);
        for (int change = 1; change < 40; ++change)
            Song.Tempo(change * 300, 200000 + 10000 * (change % 17));
        for (int track = 1; track < 3; ++track) {
            int32_t tick = 0;
            for (int i = 0; i < 400; ++i) {
                tick += int32_t(random() % 40);
                const uint8_t channel = uint8_t(random() % 16);
                switch (random() % 7) {
                case 0: Song.Short(track, tick, 0x90 | channel, uint8_t(random() % 128), uint8_t(random() % 128)); break;
                case 1: Song.Short(track, tick, 0x80 | channel, uint8_t(random() % 128), 0); break;
                case 2: Song.Short(track, tick, 0xB0 | channel, uint8_t(random() % 120), uint8_t(random() % 128)); break;
                case 3: Song.Short(track, tick, 0xC0 | channel, uint8_t(random() % 128)); break;
                case 4: Song.Short(track, tick, 0xE0 | channel, uint8_t(random() % 128), uint8_t(random() % 128)); break;
                case 5: Song.Sysex(track, tick, {0xF0, uint8_t(random() % 128), 0xF7}); break;
                default: Song.Meta(tick, Midi::MetaText, {'t'}, track); break;
                }
            }
        }
    }

    // What output track should receive of its events before tick `before`.
    TLines Expected(int track, int32_t before, bool notes)
    {
        TLines lines;
        const TMidiTrackStream &t = Song.Track(track);
        for (int i = 0; i < t.EventCount() && t.GetEvent(i)->Time < before; ++i) {
            const TEventData &d = t.GetEvent(i)->Data;
            const uint8_t kind = d.Status & 0xF0;
            if (Midi::IsChannelMessage(d.Status) && (notes || (kind != 0x80 && kind != 0x90)))
                lines.push_back(Hex(d));
        }
        return lines;
    }
};

TEST_F(MidiIteratorGenerated, PlayingThroughSendsEveryTrackInOrder)
{
    ASSERT_GT(Expected(1, std::numeric_limits<int32_t>::max(), true).size(), 200u);
    Route({0, 1, 2});
    Routing->Items(2)->SetMuted(true);
    while (!Iterator->Finished())
        Iterator->Advance(4);
    EXPECT_EQ(Log(0), TLines{});
    EXPECT_EQ(Log(1), Expected(1, std::numeric_limits<int32_t>::max(), true));
    EXPECT_EQ(Log(2), Expected(2, std::numeric_limits<int32_t>::max(), false));
}

TEST_F(MidiIteratorGenerated, SeeksSendExactlyTheChase)
{
    Route({0, 1, 2});
    const std::vector<std::pair<int32_t, int32_t>> stretches = {
        {0, 3000}, {3000, 3001}, {2500, 7000}, {100, 200}, {7000, 9000}, {4444, 4444},
    };
    for (auto [from, to] : stretches) {
        SCOPED_TRACE(::testing::Message() << from << " to " << to);
        Iterator->SetPosition(from);
        Midi->ClearAll();
        Iterator->SetPosition(to);
        TLines expected = Expected(1, to, false);
        expected.erase(expected.begin(), expected.begin() + long(Expected(1, from, false).size()));
        EXPECT_EQ(Log(1), expected);

        // Backward: the track's program goes out again where the song changed
        // it, then everything is chased from the start.
        const int programBefore = Routing->Items(2)->Port()->Device()->Programs(0);
        Midi->ClearAll();
        Iterator->SetPosition(to - 1);
        expected = Expected(2, to - 1, false);
        if (programBefore != 0)
            expected.insert(expected.begin(), "C0 00");
        EXPECT_EQ(Log(2), expected);
    }
}
} // namespace

// Played on time, an event leaves once the song time reaches the time of
// its tick, not once the position has passed the tick; the position is the
// last tick whose time has come.
TEST_F(MidiIterator, PlayingSendsEachEventOnceTheSongTimeReachesIt)
{
    Song.Tempo(0, 4800000); // 10 ms per tick at PPQN 480
    Song.Tempo(3, 1000000); // 2.083 ms per tick from tick 3 (30 ms)
    Song.Short(1, 0, 0xC0, 4);
    Song.Short(1, 1, 0x90, 60, 100); // 10 ms
    Song.Short(2, 2, 0xB1, 7, 90);   // 20 ms
    Song.Short(1, 4, 0x80, 60, 0);   // 32.083 ms, through the change not yet passed
    Song.Short(2, 7, 0x91, 62, 1);   // 38.333 ms
    Route({0, 0, 1});
    struct TStep
    {
        int32_t Play;
        int32_t Position;
        TLines Output0, Output1;
    };
    const std::vector<TStep> steps = {
        {0, 0, {"C0 04"}, {}},   // tick 0 is due at 0 ms
        {9, 0, {}, {}},
        {1, 1, {"90 3C 64"}, {}}, // Advance would wait for tick 2
        {10, 2, {}, {"B1 07 5A"}},
        {11, 3, {}, {}},
        {1, 3, {}, {}},           // 32 ms: tick 4 is a twelfth of a millisecond later
        {1, 4, {"80 3C 00"}, {}},
        {5, 6, {}, {}},
        {1, 7, {}, {"91 3E 01"}}, // 39 ms, past tick 7; Advance would wait until 41 ms
    };
    for (const TStep &step : steps) {
        SCOPED_TRACE(Iterator->Time() + step.Play);
        Iterator->Play(step.Play);
        EXPECT_EQ(Iterator->Position(), step.Position);
        EXPECT_EQ(Log(0), step.Output0);
        EXPECT_EQ(Log(1), step.Output1);
        EXPECT_FALSE(Iterator->Advancing());
        Midi->ClearAll();
    }
    EXPECT_TRUE(Iterator->Finished());
}

TEST_F(MidiIterator, NextEventTickIsTheEarliestEventNotYetSent)
{
    Song.Short(1, 30, 0x90, 60, 100);
    Song.Short(1, 50, 0x80, 60, 0);
    Song.Short(2, 40, 0xB1, 7, 90);
    Route();
    int32_t tick = -1;
    ASSERT_TRUE(Iterator->NextEventTick(tick));
    EXPECT_EQ(tick, 0); // the tracks' names and ports: meta events count too
    Iterator->SetPosition(1);
    ASSERT_TRUE(Iterator->NextEventTick(tick));
    EXPECT_EQ(tick, 30);
    Iterator->SetPosition(31);
    ASSERT_TRUE(Iterator->NextEventTick(tick));
    EXPECT_EQ(tick, 40);
    Iterator->SetPosition(51);
    EXPECT_FALSE(Iterator->NextEventTick(tick));
    TMidiIterator unrouted;
    EXPECT_FALSE(unrouted.NextEventTick(tick));
}
