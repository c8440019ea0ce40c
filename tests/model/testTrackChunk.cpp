// SPDX-License-Identifier: GPL-3.0-or-later
#include "modelFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Loads one chunk made of the given event bytes into a new track.
struct Loaded
{
    TMidiTrackStream t;
    explicit Loaded(const Bytes &events)
    {
        TMemoryStream s(TrackChunk(events));
        t.LoadFromStream(s);
    }
};

std::string LoadError(const Bytes &chunk)
{
    TMidiTrackStream t;
    TMemoryStream s(chunk);
    try {
        t.LoadFromStream(s);
    } catch (const EQuarvel &e) {
        return e.what();
    }
    return "loaded";
}

Bytes Saved(TMidiTrackStream &t)
{
    TMemoryStream out;
    t.SaveToStream(out);
    return out.Bytes();
}

} // namespace

TEST(TrackChunk, EndOfTrackOnly)
{
    Loaded l({0x00, 0xFF, 0x2F, 0x00});
    ASSERT_EQ(l.t.EventCount(), 1);
    EXPECT_EQ(l.t.GetEvent(0)->Time, 0);
    EXPECT_EQ(l.t.GetEvent(0)->DataLength, 1);
    EXPECT_EQ(l.t.BlockData(l.t.GetEvent(0))[0], 0x2F);
    EXPECT_EQ(l.t.Position(), 15);
}

TEST(TrackChunk, RunningStatusAlsoAcrossMetaEvents)
{
    Loaded a({0x00, 0x90, 0x3C, 0x64, 0x10, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    ASSERT_EQ(a.t.EventCount(), 3);
    EXPECT_EQ(a.t.GetEvent(1)->Time, 0x10);
    EXPECT_EQ(a.t.GetEvent(1)->Data.Status, 0x90);
    EXPECT_EQ(a.t.GetEvent(1)->Data.Data2, 0);
    EXPECT_EQ(a.t.Partner(a.t.GetEvent(0)), a.t.GetEvent(1)); // linked after loading

    Loaded b({0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x00, 0x10, 0x3C, 0x00});
    ASSERT_EQ(b.t.EventCount(), 4); // plus the end of track that was added
    EXPECT_EQ(b.t.GetEvent(2)->Data.Status, 0x90);
    EXPECT_EQ(b.t.GetEvent(2)->Data.Data1, 0x3C);
    EXPECT_EQ(b.t.GetEvent(2)->Data.Data2, 0);
}

TEST(TrackChunk, MissingEndOfTrackIsAddedAtTheLastEventsTime)
{
    Loaded l({0x00, 0xC0, 0x05, 0x83, 0x60, 0x90, 0x3C, 0x64});
    ASSERT_EQ(l.t.EventCount(), 3);
    EXPECT_EQ(l.t.GetEvent(2)->Time, 480);
    EXPECT_EQ(l.t.BlockData(l.t.GetEvent(2))[0], 0x2F);
    EXPECT_TRUE(l.t.Modified);
}

TEST(TrackChunk, SysexBlocksAndContinuation)
{
    Bytes sysex = {0x00, 0xF0, 0x05, 0x43, 0x10, 0x4C, 0x00, 0x00};
    EXPECT_EQ(LoadError(TrackChunk(Cat({sysex, {0x00, 0xFF, 0x2F, 0x00}}))), "Error in Sysex");
    Loaded l(Cat({sysex, {0x00, 0xF7, 0x02, 0x00, 0xF7, 0x00, 0xFF, 0x2F, 0x00}}));
    ASSERT_EQ(l.t.EventCount(), 3);
    EXPECT_EQ(l.t.GetEvent(0)->Data.Status, 0xF0);
    EXPECT_EQ(l.t.GetEvent(0)->DataLength, 5);
    EXPECT_EQ(l.t.GetEvent(1)->Data.Status, 0xF7);
    EXPECT_EQ(l.t.GetEvent(1)->DataLength, 2);
    EXPECT_EQ(l.t.BlockData(l.t.GetEvent(1))[1], 0xF7);
    // A block of length 0 also waits for a continuation.
    EXPECT_EQ(LoadError(TrackChunk({0x00, 0xF0, 0x00, 0x00, 0x90, 0x3C, 0x64})), "Error in Sysex");
    // ...and the chunk may not end while one is waited for.
    EXPECT_EQ(LoadError(TrackChunk(sysex)), "Error in Sysex");
}

TEST(TrackChunk, ChannelProgramAndNameComeFromTheFirstEvents)
{
    Loaded l({0x00, 0x99, 0x24, 0x64, 0x00, 0xC9, 0x0C, 0x00, 0xC9, 0x28, 0x00, 0xFF, 0x2F, 0x00});
    EXPECT_EQ(l.t.Channel, 9);
    EXPECT_EQ(l.t.Patch, 12);

    Bytes piano = {0x00, 0xFF, 0x01, 0x05, 'P', 'i', 'a', 'n', 'o'};
    Bytes lead = {0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd'};
    Bytes end = {0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(Loaded(Cat({piano, lead, end})).t.GetName(), "Lead");
    EXPECT_EQ(Loaded(Cat({lead, piano, end})).t.GetName(), "Lead");
    EXPECT_EQ(Loaded(Cat({piano, end})).t.GetName(), "Piano");
}

TEST(TrackChunk, FormatErrors)
{
    struct Case { Bytes chunk; const char *message; };
    const Case cases[] = {
        {Cat({Text("MTrx"), Be32(4), {0x00, 0xFF, 0x2F, 0x00}}), "Invalid track start ID"},
        {Text("MTr"), "Invalid track start ID"},
        {Cat({Text("MTrk"), {0x00, 0x00}}), "Stream read error"},
        {Cat({Text("MTrk"), Be32(10), {0x00, 0xFF, 0x2F, 0x00}}), "Stream read error"},
        {TrackChunk({0x00, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00}), "Error in Running Status"},
        // Last events cut short inside the chunk: never read past its end.
        {TrackChunk({0x00, 0x90, 0x3C}), "Track data ends in the middle of an event"},
        {TrackChunk({0x00, 0xFF, 0x03, 0x05, 'a', 'b'}), "Track data ends in the middle of an event"},
        {TrackChunk({0x00, 0xF0, 0x81}), "Track data ends in the middle of an event"},
        {TrackChunk({0x81, 0x80}), "Track data ends in the middle of an event"},
        {TrackChunk({0x00, 0xFF}), "Track data ends in the middle of an event"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LoadError(c.chunk), c.message);
}

// A valid chunk is never too large for its track: the capacity follows the
// chunk (every event takes at least two bytes) plus 100,000 events of room.
TEST(TrackChunk, LoadedTrackHasRoomForItsChunkAndForEditing)
{
    TMidiTrackStream t(2);
    Bytes events = {0x00, 0x90, 0x3C, 0x64, 0x00, 0x3C, 0x00, 0x00, 0x3C, 0x00};
    TMemoryStream s(TrackChunk(events));
    t.LoadFromStream(s);
    EXPECT_EQ(t.EventCount(), 4); // three notes and the end of track added
    EXPECT_EQ(t.Capacity(), (int32_t(events.size()) / 2 + 1 + TMidiTrackStream::DefaultMaxEvents) * 15);
    EXPECT_EQ(TMidiTrackStream().Capacity(), TMidiTrackStream::DefaultMaxEvents * 15);
}

TEST(TrackChunk, SaveUsesRunningStatusOnlyBetweenChannelMessages)
{
    Bytes events = {0x00, 0x90, 0x3C, 0x64, 0x10, 0x3C, 0x00, 0x00, 0xFF, 0x01, 0x01, 'x',
                    0x00, 0x90, 0x3E, 0x64, 0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0x90, 0x3E,
                    0x00, 0x05, 0xC0, 0x07, 0x00, 0xFF, 0x2F, 0x00};
    Loaded l(events);
    EXPECT_EQ(Saved(l.t), TrackChunk(events));
}

TEST(TrackChunk, VariableLengthQuantities)
{
    struct Case { uint32_t delta; Bytes encoded; };
    for (const Case &c : {Case{0, {0x00}}, Case{127, {0x7F}}, Case{128, {0x81, 0x00}},
                          Case{(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}}}) {
        TMidiTrackStream t;
        t.InsertMetaEvent(int32_t(c.delta), Midi::MetaEndOfTrack, nullptr, 0);
        EXPECT_EQ(Saved(t), TrackChunk(Cat({c.encoded, {0xFF, 0x2F, 0x00}}))) << c.delta;
        TMemoryStream in(Saved(t));
        TMidiTrackStream back;
        back.LoadFromStream(in);
        EXPECT_EQ(uint32_t(back.GetEvent(0)->Time), c.delta);
    }
}

TEST(TrackChunk, ReadsOneChunkAndStopsAfterIt)
{
    Bytes two = Cat({TrackChunk({0x00, 0xFF, 0x2F, 0x00}), TrackChunk({0x00, 0x90, 0x3C, 0x64})});
    TMemoryStream s(two);
    TMidiTrackStream t;
    t.LoadFromStream(s);
    EXPECT_EQ(s.Position(), 12);
}

TEST(TrackChunk, DataBytesWithTheTopBitSetSurviveASave)
{
    // Lenient reading takes any byte after a status as data; saving must not
    // turn such a byte into a status by leaving out the repeated status.
    Bytes events = {0x00, 0xA1, 0xA1, 0xA1, 0x00, 0xA1, 0xA1, 0x05, 0x00, 0xFF, 0x2F, 0x00};
    Loaded l(events);
    ASSERT_EQ(l.t.EventCount(), 3);
    Bytes saved = Saved(l.t);
    EXPECT_EQ(saved, TrackChunk(events));
    TMemoryStream in(saved);
    TMidiTrackStream back;
    back.LoadFromStream(in);
    ASSERT_EQ(back.EventCount(), 3);
    EXPECT_EQ(back.GetEvent(1)->Data.Data1, 0xA1);
    EXPECT_EQ(back.GetEvent(1)->Data.Data2, 0x05);
}

TEST(TrackChunk, OtherSystemMessagesAreWrittenAsTheyAreRead)
{
    // F6 (tune request) and FE (active sensing) carry no bytes in a file.
    Bytes events = {0x00, 0xF6, 0x10, 0xFE, 0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00};
    Loaded l(events);
    ASSERT_EQ(l.t.EventCount(), 4);
    EXPECT_EQ(l.t.GetEvent(1)->Data.Status, 0xFE);
    EXPECT_EQ(l.t.GetEvent(1)->Time, 0x10);
    EXPECT_EQ(Saved(l.t), TrackChunk(events));
}

namespace {
// A track with an unterminated system exclusive message at 10 continued by
// an F7 packet at 20, a note between and after them.
struct SplitSysex
{
    TMidiTrackStream t;
    SplitSysex()
    {
        TMemoryStream s(TrackChunk({0x00, 0x90, 0x3C, 0x64, 0x0A, 0xF0, 0x03, 0x43, 0x10, 0x4C, 0x0A, 0xF7, 0x02, 0x00,
                                    0xF7, 0x0A, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}));
        t.LoadFromStream(s);
    }
};

// Saves t and reads the chunk back: "loaded", or the reader's error.
std::string ReadsBack(TMidiTrackStream &t, int *events = nullptr)
{
    TMemoryStream out;
    t.SaveToStream(out);
    TMemoryStream in(out.Bytes());
    TMidiTrackStream back;
    try {
        back.LoadFromStream(in);
    } catch (const EQuarvel &e) {
        return e.what();
    }
    if (events)
        *events = back.EventCount();
    return "loaded";
}
} // namespace

// No edit may leave a song that the program refuses to open: a system
// exclusive message that lost its continuation is closed when saved.
TEST(TrackChunk, EditsThatSplitASysexMessageStillSaveReadably)
{
    {
        SplitSysex s;
        s.t.EraseRange(15, 25); // removes the continuation packet
        int events = 0;
        EXPECT_EQ(ReadsBack(s.t, &events), "loaded");
        EXPECT_EQ(events, s.t.EventCount() + 1); // the closing F7 packet
    }
    {
        SplitSysex s;
        s.t.DeleteEvent(2);
        EXPECT_EQ(ReadsBack(s.t), "loaded");
    }
    {
        SplitSysex s;
        s.t.InsertEvent(10, TEventData(0xB0, 7, 1), 0); // between the packets
        EXPECT_EQ(ReadsBack(s.t), "loaded");
    }
    {
        SplitSysex s; // unchanged, it saves byte for byte
        int events = 0;
        EXPECT_EQ(ReadsBack(s.t, &events), "loaded");
        EXPECT_EQ(events, s.t.EventCount());
    }
}

// Without an end of track (deleted by an edit) a late insertion is refused.
static void Insert(TMidiTrackStream &t, int32_t time, TEventData data, uint32_t length)
{
    try {
        t.InsertEvent(time, data, length);
    } catch (const EMidiTrackStream &) {
    }
}

TEST(TrackChunk, AnyRandomEditSavesReadably)
{
    std::srand(7);
    for (int round = 0; round < 200; ++round) {
        SplitSysex s;
        for (int step = 0; step < 6; ++step) {
            int count = s.t.EventCount();
            switch (std::rand() % 4) {
            case 0: s.t.DeleteEvent(std::rand() % count); break;
            case 1: {
                int32_t from = std::rand() % 40;
                s.t.EraseRange(from, from + std::rand() % 20);
                break;
            }
            case 2: Insert(s.t, std::rand() % 40, TEventData(0x90, 0x40, 0x50), 0); break;
            default: {
                uint8_t body[2] = {0x01, uint8_t(std::rand() % 2 ? 0xF7 : 0x02)};
                TEventData sysex;
                sysex.Status = uint8_t(std::rand() % 2 ? 0xF0 : 0xF7);
                sysex.DataBlock = s.t.NewDataBlock(body, 2);
                Insert(s.t, std::rand() % 40, sysex, 2);
            }
            }
            if (s.t.EventCount() == 0)
                break;
            ASSERT_EQ(ReadsBack(s.t), "loaded") << "round " << round << " step " << step;
        }
    }
}
