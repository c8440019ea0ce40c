// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a copied track range back from its clipboard payload and pasting
// it into a track (Paste Insert): where the events land, the notes paired
// again, and payloads that are short or malformed refused without a change.
#include "model/unitClipboardPayload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace {

struct ClipboardPayloadTest : ::testing::Test
{
    TMidiTrackStream source{1000};
    TMidiTrackStream target{1000};

    void SetUp() override
    {
        source.InitNewTrack();
        target.InitNewTrack();
        target.Modified = false;
        // A note across the range's start, one across its end, one inside,
        // a system exclusive message and a text event inside.
        source.InsertEvent(50, TEventData(0x90, 60, 100), 0);
        source.InsertEvent(150, TEventData(0x80, 60, 0), 0);
        source.InsertEvent(160, TEventData(0x90, 64, 90), 0);
        source.InsertEvent(300, TEventData(0x80, 64, 0), 0);
        source.InsertEvent(170, TEventData(0x90, 67, 80), 0);
        source.InsertEvent(180, TEventData(0x80, 67, 0), 0);
        const uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
        TEventData data;
        data.Status = 0xF0;
        data.DataBlock = source.NewDataBlock(sysex, sizeof sysex);
        source.InsertEvent(120, data, sizeof sysex);
        const uint8_t text[] = {'v', 'e', 'r', 's'};
        source.InsertMetaEvent(130, 0x01, text, sizeof text);
        source.LinkNotes();
    }

    struct TSeen
    {
        int32_t Time;
        int Status;
        int Data1;
        bool operator==(const TSeen &) const = default;
    };
    static std::vector<TSeen> Events(const TMidiTrackStream &track, int32_t from)
    {
        std::vector<TSeen> seen;
        for (int i = 0; i < track.EventCount(); ++i) {
            const TTrackEvent *e = track.GetEvent(i);
            if (e->Time >= from)
                seen.push_back({e->Time, e->Data.Status, e->Data.Status < 0xF0 ? e->Data.Data1 : -1});
        }
        return seen;
    }
};

void PrintTo(const ClipboardPayloadTest::TSeen &s, std::ostream *out)
{
    *out << s.Time << ":" << std::hex << s.Status << std::dec << ":" << s.Data1;
}

void Put32(std::vector<uint8_t> &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

} // namespace

TEST_F(ClipboardPayloadTest, PastedEventsKeepTheirDistanceFromTheRangesStartAndTheirPartners)
{
    const std::vector<uint8_t> payload = source.ClipboardPayload(100, 200);
    const int before = target.EventCount();
    PasteInsert(target, payload, 1000);

    // The note-off at 150 of the note begun before the range is not there;
    // the note-off at 300 of the note begun inside it is. The end of the
    // track moves behind the last event.
    const std::vector<TSeen> expected = {{1020, 0xF0, -1}, {1030, 0xFF, -1}, {1060, 0x90, 64}, {1070, 0x90, 67},
                                         {1080, 0x80, 67}, {1200, 0x80, 64}, {1200, 0xFF, -1}};
    EXPECT_EQ(Events(target, 1), expected);
    EXPECT_EQ(target.EventCount(), before + 6);
    EXPECT_TRUE(target.Modified);
    // The end of the track stays last.
    EXPECT_EQ(target.GetEvent(target.EventCount() - 1)->Data.Status, 0xFF);

    // Blocks come along byte for byte; notes are paired again.
    const int sysex = target.FindEvent(1020, false);
    const TTrackEvent *e = target.GetEvent(sysex);
    ASSERT_EQ(e->DataLength, 6);
    EXPECT_EQ(std::memcmp(target.BlockData(e), "\xF0\x7E\x7F\x09\x01\xF7", 6), 0);
    const TTrackEvent *text = target.GetEvent(target.FindEvent(1030, false));
    ASSERT_EQ(text->DataLength, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(target.BlockData(text)), 5), "\x01vers");
    const TTrackEvent *on = target.GetEvent(target.FindEvent(1060, false));
    ASSERT_NE(target.Partner(on), nullptr);
    EXPECT_EQ(target.Partner(on)->Time, 1200);
}

TEST_F(ClipboardPayloadTest, ARangeUpToTheEndDoesNotBringASecondEndOfTrack)
{
    TMidiTrackStream whole{1000};
    whole.InitNewTrack();
    whole.InsertEvent(0, TEventData(0x90, 60, 100), 0);
    whole.InsertEvent(90, TEventData(0x80, 60, 0), 0);
    whole.LinkNotes();
    // The copy reaches up to the track's last event.
    const std::vector<uint8_t> payload = whole.ClipboardPayload(0, 1000);
    const int before = target.EventCount();
    PasteInsert(target, payload, 500);
    int ends = 0;
    for (int i = 0; i < target.EventCount(); ++i) {
        const TTrackEvent *e = target.GetEvent(i);
        ends += e->Data.Status == 0xFF && target.BlockData(e) && target.BlockData(e)[0] == 0x2F;
    }
    EXPECT_EQ(ends, 1);
    EXPECT_GT(target.EventCount(), before);
}

TEST_F(ClipboardPayloadTest, MalformedPayloadsAreRefusedAndChangeNothing)
{
    const std::vector<uint8_t> good = source.ClipboardPayload(100, 200);
    ASSERT_GT(good.size(), 8u + 15 * 2);
    // Record 0 is the sysex (a block), record 2 a note-on.
    const size_t sysex = 8, noteOn = 8 + 2 * 15;
    struct TCase
    {
        const char *Name;
        std::function<void(std::vector<uint8_t> &)> Spoil;
    };
    const TCase cases[] = {
        {"shorter than its header", [](auto &b) { b.resize(7); }},
        {"a negative count", [](auto &b) { Put32(b, 0, 0xFFFFFFFFu); }},
        {"more records than bytes", [](auto &b) { Put32(b, 0, 1000); }},
        {"records cut short", [](auto &b) { b.resize(8 + 15 * 3 - 1); }},
        {"a block inside the records", [&](auto &b) { Put32(b, sysex + 7, 8); }},
        {"a block past the end", [&](auto &b) { Put32(b, sysex + 7, uint32_t(b.size() - 2)); }},
        {"a block offset far away", [&](auto &b) { Put32(b, sysex + 7, 0xFFFFFFF0u); }},
        {"a data byte as status", [&](auto &b) { b[noteOn + 6] = 0x40; }},
        {"a note number above 127", [&](auto &b) { b[noteOn + 7] = 0x90; }},
        {"a channel message with a block", [&](auto &b) { b[noteOn + 4] = 3; }},
        {"a meta event without its type", [&](auto &b) { b[sysex + 6] = 0xFF, b[sysex + 4] = 0, b[sysex + 5] = 0; }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bad = good;
        c.Spoil(bad);
        const int before = target.EventCount();
        try {
            PasteInsert(target, bad, 1000);
            ADD_FAILURE() << "accepted";
        } catch (const EMidiTrackStream &error) {
            EXPECT_STREQ(error.what(), "Invalid clipboard data");
        }
        EXPECT_EQ(target.EventCount(), before);
        EXPECT_FALSE(target.Modified);
    }
}

TEST_F(ClipboardPayloadTest, EventsThatWouldLandBeyondTheLastTickAreRefused)
{
    const std::vector<uint8_t> payload = source.ClipboardPayload(100, 200);
    const int before = target.EventCount();
    EXPECT_THROW(PasteInsert(target, payload, std::numeric_limits<int32_t>::max() - 50), EMidiTrackStream);
    EXPECT_EQ(target.EventCount(), before);
}

TEST_F(ClipboardPayloadTest, AFullTrackTakesNothing)
{
    TMidiTrackStream small{5};
    small.InitNewTrack();
    const std::vector<uint8_t> payload = source.ClipboardPayload(100, 200);
    try {
        PasteInsert(small, payload, 0);
        ADD_FAILURE() << "accepted";
    } catch (const EMidiTrackStream &error) {
        EXPECT_STREQ(error.what(), "The track has no room for the pasted events");
    }
    EXPECT_EQ(small.EventCount(), 3);
}

// Paste Insert that makes room: the track's events from the paste's tick on
// move later by the copied range's length, notes across that tick keep
// their ends (and their lengths), and the pasted notes keep their partners.
TEST_F(ClipboardPayloadTest, PasteInsertMakingRoomMovesLaterEventsByTheRangesLength)
{
    // The copied range [100, 200) is 100 ticks long.
    const std::vector<uint8_t> payload = source.ClipboardPayload(100, 199);
    EXPECT_EQ(ReadTrackPayload(payload).RangeLength, 100);
    target.InsertEvent(900, TEventData(0xB0, 7, 100), 0);
    target.InsertEvent(950, TEventData(0x90, 48, 100), 0);
    target.InsertEvent(1000, TEventData(0xC0, 5, 0), 0);
    target.InsertEvent(1050, TEventData(0x80, 48, 0), 0);
    target.LinkNotes();
    PasteInsertMakingRoom(target, payload, 1000);

    const std::vector<TSeen> expected = {{900, 0xB0, 7},   {950, 0x90, 48},  {1020, 0xF0, -1}, {1030, 0xFF, -1},
                                         {1050, 0x80, 48}, {1060, 0x90, 64}, {1070, 0x90, 67}, {1080, 0x80, 67},
                                         {1100, 0xC0, 5},  {1200, 0x80, 64}, {1200, 0xFF, -1}};
    EXPECT_EQ(Events(target, 1), expected);
    const TTrackEvent *held = target.GetEvent(target.FindEvent(950, false));
    ASSERT_NE(target.Partner(held), nullptr);
    EXPECT_EQ(target.Partner(held)->Time, 1050);
    const TTrackEvent *pasted = target.GetEvent(target.FindEvent(1060, false));
    ASSERT_NE(target.Partner(pasted), nullptr);
    EXPECT_EQ(target.Partner(pasted)->Time, 1200);
    EXPECT_TRUE(target.Modified);
}

// Copying the start of a named track and inserting it in the middle of
// another: a note across the insertion point keeps its length, and the
// copied track's name, instrument name and port stay out of the middle of
// the track. Inserted at the start, the track keeps its own name and port.
TEST(PasteInsertMakingRoomHead, NotesAcrossThePointKeepTheirLengthsAndTheTrackKeepsOneName)
{
    TMidiTrackStream source{100};
    source.InitNewTrack();
    const uint8_t name[] = {'B', 'a', 's', 's'};
    source.SetName("Bass");
    source.InsertMetaEvent(0, 0x04, name, sizeof name);
    source.InsertEvent(0, TEventData(0xC0, 33, 0), 0);
    source.InsertEvent(0, TEventData(0x90, 40, 100), 0);
    source.InsertEvent(240, TEventData(0x80, 40, 0), 0);
    source.LinkNotes();
    const std::vector<uint8_t> payload = source.ClipboardPayload(0, 479);

    const auto metas = [](const TMidiTrackStream &track, uint8_t type) {
        std::vector<int32_t> at;
        for (int i = 0; i < track.EventCount(); ++i) {
            const TTrackEvent *e = track.GetEvent(i);
            if (e->Data.Status == 0xFF && e->DataLength > 0 && track.BlockData(e)[0] == type)
                at.push_back(e->Time);
        }
        return at;
    };
    const auto noteAt = [](const TMidiTrackStream &track, int32_t on, uint8_t key) -> int32_t {
        for (int i = 0; i < track.EventCount(); ++i) {
            const TTrackEvent *e = track.GetEvent(i);
            if (e->Time == on && e->Data.Status == 0x90 && e->Data.Data1 == key)
                return track.Partner(e) ? track.Partner(e)->Time : -1;
        }
        return -2;
    };
    for (const int32_t at : {1920, 0}) {
        SCOPED_TRACE(at);
        TMidiTrackStream target{100};
        target.InitNewTrack();
        target.SetName("Melody");
        target.InsertEvent(1800, TEventData(0x90, 72, 100), 0);
        target.InsertEvent(2100, TEventData(0x80, 72, 0), 0);
        target.InsertEvent(2200, TEventData(0x90, 74, 100), 0);
        target.InsertEvent(2300, TEventData(0x80, 74, 0), 0);
        target.LinkNotes();
        PasteInsertMakingRoom(target, payload, at);
        EXPECT_EQ(noteAt(target, 1800 + (at == 0 ? 480 : 0), 72), 2100 + (at == 0 ? 480 : 0));
        EXPECT_EQ(noteAt(target, 2680, 74), 2780);
        EXPECT_EQ(noteAt(target, at, 40), at + 240);
        EXPECT_EQ(metas(target, Midi::MetaTrackName), (std::vector<int32_t>{0}));
        // At the start of a track without one, the instrument name is no intruder.
        EXPECT_EQ(metas(target, 0x04), at == 0 ? std::vector<int32_t>{0} : std::vector<int32_t>{});
        EXPECT_EQ(metas(target, Midi::MetaPort), (std::vector<int32_t>{0}));
        EXPECT_EQ(target.GetName(), "Melody");
        // The copied program comes along, at the paste.
        const int program = target.FindEvent(at, false);
        bool found = false;
        for (int i = program; i < target.EventCount() && target.GetEvent(i)->Time == at; ++i)
            found = found || target.GetEvent(i)->Data.Status == 0xC0;
        EXPECT_TRUE(found);
    }
}

// A payload from before the range's length was recorded: the room made
// reaches the last pasted event (here the note-off at 300, 200 ticks after
// the range's start).
TEST_F(ClipboardPayloadTest, APayloadWithoutItsLengthMakesRoomUpToItsLastEvent)
{
    std::vector<uint8_t> payload = source.ClipboardPayload(100, 199);
    payload.resize(payload.size() - TMidiTrackStream::PayloadTrailerSize);
    EXPECT_EQ(ReadTrackPayload(payload).RangeLength, -1);
    EXPECT_EQ(PastedLength(ReadTrackPayload(payload)), 200);
    target.InsertEvent(1000, TEventData(0xC0, 5, 0), 0);
    PasteInsertMakingRoom(target, payload, 1000);
    EXPECT_EQ(target.GetEvent(target.FindEvent(1001, false))->Time, 1020);
    const int program = target.FindEvent(1200, false);
    ASSERT_GE(program, 0);
    EXPECT_EQ(target.GetEvent(program)->Time, 1200);
    EXPECT_EQ(target.GetEvent(program)->Data.Status, 0xC0);
}

TEST_F(ClipboardPayloadTest, ARefusedPasteInsertMakingRoomLeavesTheTrackAsItWas)
{
    TMidiTrackStream small{6};
    small.InitNewTrack();
    small.InsertEvent(500, TEventData(0xC0, 5, 0), 0);
    small.Modified = false;
    const std::vector<uint8_t> payload = source.ClipboardPayload(100, 199);
    EXPECT_THROW(PasteInsertMakingRoom(small, payload, 0), EMidiTrackStream);
    EXPECT_EQ(small.EventCount(), 4);
    EXPECT_EQ(small.GetEvent(small.FindEvent(1, false))->Time, 500);
    EXPECT_FALSE(small.Modified);
}

// Paste over a selection: what the range held goes (with the ends of the
// notes begun there), what lies outside it stays, the pasted events land
// from the range's start.
TEST_F(ClipboardPayloadTest, PasteReplacingErasesTheRangeAndPastesAtItsStart)
{
    const std::vector<uint8_t> payload = source.ClipboardPayload(100, 199);
    target.InsertEvent(1000, TEventData(0xC0, 5, 0), 0);
    target.InsertEvent(1010, TEventData(0x90, 40, 100), 0);
    target.InsertEvent(1300, TEventData(0x80, 40, 0), 0);
    target.InsertEvent(1100, TEventData(0xB0, 10, 64), 0);
    target.LinkNotes();
    PasteReplacing(target, payload, 1000, 1100);
    const std::vector<TSeen> expected = {{1020, 0xF0, -1}, {1030, 0xFF, -1}, {1060, 0x90, 64}, {1070, 0x90, 67},
                                         {1080, 0x80, 67}, {1100, 0xB0, 10}, {1200, 0x80, 64}, {1300, 0xFF, -1}};
    EXPECT_EQ(Events(target, 1), expected);
}

namespace {

// One event of a hand-made payload: a channel message, or a block event
// (sysex, F7 packet or meta) with its bytes.
struct TItem
{
    int32_t Time;
    uint8_t Status;
    std::vector<uint8_t> Block;
    uint8_t Data1 = 0, Data2 = 0;
};

std::vector<uint8_t> Payload(const std::vector<TItem> &items, int32_t start = 0)
{
    std::vector<uint8_t> bytes(8 + 15 * items.size());
    Put32(bytes, 0, uint32_t(items.size()));
    Put32(bytes, 4, uint32_t(start));
    for (size_t i = 0; i < items.size(); ++i) {
        const TItem &item = items[i];
        TTrackEvent record{item.Time, 0, TEventData(item.Status, item.Data1, item.Data2), 0};
        if (item.Status >= 0xF0) {
            record.DataLength = uint16_t(item.Block.size());
            record.Data.DataBlock = uint32_t(bytes.size());
            bytes.insert(bytes.end(), item.Block.begin(), item.Block.end());
        }
        std::memcpy(bytes.data() + 8 + 15 * i, &record, 15);
    }
    return bytes;
}

// Every event of a track as text: time, status, then the data bytes or the block.
std::vector<std::string> Described(const TMidiTrackStream &track)
{
    std::vector<std::string> out;
    for (int i = 0; i < track.EventCount(); ++i) {
        const TTrackEvent *e = track.GetEvent(i);
        std::string text = std::to_string(e->Time);
        const auto hex = [&text](unsigned value) {
            char part[4];
            std::snprintf(part, sizeof part, " %02X", value & 0xFF);
            text += part;
        };
        hex(e->Data.Status);
        if (e->Data.Status < 0xF0) {
            hex(e->Data.Data1);
            hex(e->Data.Data2);
        } else {
            for (int b = 0; b < e->DataLength; ++b)
                hex(track.BlockData(e)[b]);
        }
        out.push_back(text);
    }
    return out;
}

} // namespace

TEST(PasteInsertSysex, WhatIsAcceptedReadsBackUnchangedAfterASave)
{
    const std::vector<uint8_t> whole = {0x43, 0x10, 0x4C, 0xF7}, open = {0x43, 0x10}, rest = {0x4C, 0xF7};
    struct TCase
    {
        const char *Name;
        std::vector<TItem> Pasted;
        std::vector<TItem> InTrack; // before the paste
        bool Accepted;
    };
    const TCase cases[] = {
        {"a whole message", {{0, 0xF0, whole}}, {}, true},
        {"a message continued by an F7 packet", {{0, 0xF0, open}, {10, 0xF7, rest}}, {}, true},
        {"a message without its final F7", {{0, 0xF0, open}}, {}, false},
        {"a message followed by something else", {{0, 0xF0, open}, {5, 0x90, {}, 60, 1}}, {}, false},
        {"an empty message", {{0, 0xF0, {}}}, {}, false},
        {"an empty F7 packet", {{0, 0xF0, open}, {0, 0xF7, {}}}, {}, false},
        {"a track event between the packets", {{0, 0xF0, open}, {10, 0xF7, rest}}, {{105, 0x90, {}, 60, 1}}, false},
        {"pasted between the track's packets", {{0, 0x90, {}, 60, 1}}, {{95, 0xF0, open}, {120, 0xF7, rest}}, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TMidiTrackStream track{1000};
        track.InitNewTrack();
        for (const TItem &item : c.InTrack) {
            TEventData data(item.Status, item.Data1, item.Data2);
            if (item.Status >= 0xF0)
                data.DataBlock = track.NewDataBlock(item.Block.data(), uint32_t(item.Block.size()));
            track.InsertEvent(item.Time, data, item.Status >= 0xF0 ? uint32_t(item.Block.size()) : 0);
        }
        const std::vector<std::string> before = Described(track);
        try {
            PasteInsert(track, Payload(c.Pasted), 100);
            EXPECT_TRUE(c.Accepted) << "accepted";
        } catch (const EMidiTrackStream &error) {
            EXPECT_FALSE(c.Accepted) << "refused";
            EXPECT_STREQ(error.what(), "Invalid clipboard data");
            EXPECT_EQ(Described(track), before);
            continue;
        }
        TMemoryStream saved;
        track.SaveToStream(saved);
        saved.SetPosition(0);
        TMidiTrackStream back;
        back.LoadFromStream(saved);
        EXPECT_EQ(Described(back), Described(track));
        // And a copy of what was pasted reads back as it went in.
        EXPECT_NO_THROW(ReadTrackPayload(track.ClipboardPayload(100, 200)));
    }
}

TEST(PasteInsertMerge, EventsGoWhereOneByOneInsertionWouldPutThem)
{
    // The same events, pasted in one pass and inserted one at a time, in an
    // order that is not the time order, with equal times among the track's.
    std::vector<TItem> pasted = {{30, 0x90, {}, 61, 1}, {10, 0xB0, {}, 7, 2}, {30, 0x80, {}, 61, 0},
                                 {10, 0xB0, {}, 7, 3}, {500, 0xC0, {}, 4, 0}, {0, 0xFF, {0x01, 'a'}}};
    TMidiTrackStream merged{1000}, single{1000};
    for (TMidiTrackStream *track : {&merged, &single}) {
        track->InitNewTrack();
        track->SetName("Name");
        track->InsertEvent(10, TEventData(0xB0, 7, 1), 0);
        track->InsertEvent(30, TEventData(0x90, 60, 1), 0);
        track->InsertEvent(200, TEventData(0x80, 60, 0), 0);
    }
    PasteInsert(merged, Payload(pasted), 0);
    for (const TItem &item : pasted) {
        if (item.Status == 0xFF)
            single.InsertMetaEvent(item.Time, item.Block[0], item.Block.data() + 1, uint32_t(item.Block.size() - 1));
        else
            single.InsertEvent(item.Time, TEventData(item.Status, item.Data1, item.Data2), 0);
    }
    EXPECT_EQ(Described(merged), Described(single));
    EXPECT_EQ(merged.GetName(), "Name");
    const TTrackEvent *on = merged.GetEvent(merged.FindEvent(30, true));
    ASSERT_NE(merged.Partner(on), nullptr);
    EXPECT_EQ(merged.Partner(on)->Time, 30);
}

// A track without a name takes one from the pasted events as reading a file
// would (a track name, else a text); a track with a name keeps it, and no
// second name is pasted into it.
TEST(PasteName, ANamelessTrackTakesItsNameFromThePastedEvents)
{
    struct TCase
    {
        const char *Label;
        bool TargetNamed, SourceNamed;
        std::string Expected;
    };
    const TCase cases[] = {
        {"a name pasted into a nameless track", false, true, "Piano"},
        {"only a text pasted into a nameless track", false, false, "verse"},
        {"a name pasted into a named track", true, true, "Bass"},
    };
    for (const TCase &c : cases) {
        TMidiTrackStream source(100), target(100);
        source.InsertMetaEvent(0, Midi::MetaEndOfTrack, nullptr, 0);
        const uint8_t text[] = {'v', 'e', 'r', 's', 'e'};
        source.InsertMetaEvent(5, Midi::MetaText, text, sizeof text);
        if (c.SourceNamed)
            source.SetName("Piano");
        source.InsertEvent(10, TEventData(0x90, 60, 100), 0);
        target.InsertMetaEvent(0, Midi::MetaEndOfTrack, nullptr, 0);
        if (c.TargetNamed)
            target.SetName("Bass");
        PasteInsert(target, source.ClipboardPayload(0, 20), 0);
        // A named track keeps its one name: the pasted name takes its place
        // in the count.
        EXPECT_EQ(target.EventCount(), source.EventCount()) << c.Label;
        EXPECT_EQ(target.GetName(), c.Expected) << c.Label;
    }
}
