// SPDX-License-Identifier: GPL-3.0-or-later
// Reading songs fast gives the same songs: channel messages parsed on the
// short path, note pairs linked while parsing, large songs read on several
// threads and the file read whole into memory.
#include "modelFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <unistd.h>

namespace {

Bytes RecordBytes(const TTrackEvent *e)
{
    const auto *p = reinterpret_cast<const uint8_t *>(e);
    return Bytes(p, p + TMidiTrackStream::RecordSize);
}

// Every record of a track, byte for byte.
Bytes TrackRecords(const TMidiTrackStream &t)
{
    Bytes out;
    for (int i = 0; i < t.EventCount(); ++i) {
        Bytes r = RecordBytes(t.GetEvent(i));
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// A record as the reader must store it: the given fields, zeros elsewhere.
Bytes Record(int32_t time, uint8_t status, uint8_t data1, uint8_t data2, uint32_t partner = 0)
{
    TTrackEvent e{};
    e.Time = time;
    e.Data = TEventData(status, data1, data2);
    e.PartnerLink = partner;
    return RecordBytes(&e);
}

std::string SongError(TMidiData &song, const Bytes &file)
{
    TMemoryStream s(file);
    try {
        song.LoadFromStream(s);
    } catch (const EQuarvel &e) {
        return e.what();
    }
    return "loaded";
}

// Events of every kind with deltas of one to five bytes, running status
// (also across meta and system exclusive events),
// notes that overlap, more than five open notes of one number and data bytes
// with the top bit set, as a generator of valid chunks.
Bytes VariedEvents(unsigned seed, int count)
{
    std::mt19937 random(seed);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    Bytes out;
    int status = -1;
    for (int i = 0; i < count; ++i) {
        static const Bytes deltas[] = {{0x00}, {0x05}, {0x81, 0x00}, {0x83, 0x7F}, {0x81, 0x80, 0x00},
                                       {0x80, 0x80, 0x80, 0x01}, {0x80, 0x80, 0x80, 0x80, 0x03}};
        const Bytes &delta = deltas[pick(7)];
        out.insert(out.end(), delta.begin(), delta.end());
        int kind = pick(20);
        if (kind == 0) {
            out.insert(out.end(), {0xFF, 0x01, 0x02, 'h', 'i'});
        } else if (kind == 1) {
            out.insert(out.end(), {0xF0, 0x03, 0x43, 0x10, 0xF7});
        } else {
            static const uint8_t kinds[] = {0x80, 0x90, 0x90, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
            uint8_t s = uint8_t(kinds[pick(9)] | pick(3));
            uint8_t note = uint8_t(60 + pick(3));
            if (pick(50) == 0)
                note = 0x85; // a malformed data byte: read as it stands
            uint8_t velocity = uint8_t(pick(3) == 0 ? 0 : 100);
            if (s != status || pick(4) == 0 || (note & 0x80)) {
                out.push_back(s);
                status = s;
            }
            out.push_back(note);
            if (Midi::DataBytes(s) == 2)
                out.push_back(velocity);
        }
    }
    return out;
}

} // namespace

// Channel messages are stored with every other field zero, whether they come
// in the middle of a chunk or in its last bytes, where the checked reader
// takes them.
TEST(SongReading, ChannelMessagesGiveTheSameRecordsAnywhereInTheChunk)
{
    const Bytes events = {0x00, 0x91, 0x3C, 0x64, 0x10, 0x3C, 0x00, 0x81, 0x00, 0xC1, 0x05,
                          0x00, 0xD1, 0x40, 0x00, 0xE1, 0x00, 0x40, 0x00, 0xB1, 0x07, 0x7F};
    const Bytes expected = Cat({Record(0, 0x91, 0x3C, 0x64, 2), Record(16, 0x91, 0x3C, 0x00, 1),
                                Record(144, 0xC1, 0x05, 0), Record(144, 0xD1, 0x40, 0),
                                Record(144, 0xE1, 0x00, 0x40), Record(144, 0xB1, 0x07, 0x7F)});
    // Followed by a long text event, then at the very end of the chunk.
    Bytes text = {0x00, 0xFF, 0x01, 0x08, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00, 0xFF, 0x2F, 0x00};
    for (const Bytes &chunk : {Cat({events, text}), events}) {
        TMidiTrackStream t;
        TMemoryStream s(TrackChunk(chunk));
        t.LoadFromStream(s);
        Bytes records = TrackRecords(t);
        records.resize(expected.size());
        EXPECT_EQ(records, expected);
        EXPECT_EQ(t.Channel, 1);
        EXPECT_EQ(t.Patch, 5);
    }
}

// The note pairs linked while reading are those LinkNotes finds, and the
// records are those a reread of the saved track gives.
TEST(SongReading, LinksAndRecordsOfVariedChunksHoldUpToLinkingAgainAndRereading)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        TMidiTrackStream t;
        TMemoryStream s(TrackChunk(VariedEvents(seed, 3000)));
        t.LoadFromStream(s);
        ASSERT_EQ(t.EventCount(), 3001);
        Bytes loaded = TrackRecords(t);
        int linked = 0;
        for (int i = 0; i < t.EventCount(); ++i)
            linked += t.GetEvent(i)->PartnerLink != 0;
        EXPECT_GT(linked, 500);
        t.LinkNotes();
        EXPECT_EQ(TrackRecords(t), loaded);

        TMemoryStream saved;
        t.SaveToStream(saved);
        saved.SetPosition(0);
        TMidiTrackStream back;
        back.LoadFromStream(saved);
        ASSERT_EQ(back.EventCount(), t.EventCount());
        for (int i = 0; i < t.EventCount(); ++i) {
            const TTrackEvent *a = t.GetEvent(i), *b = back.GetEvent(i);
            ASSERT_EQ(a->Time, b->Time) << i;
            ASSERT_EQ(a->Data.Status, b->Data.Status) << i;
            ASSERT_EQ(a->PartnerLink, b->PartnerLink) << i;
            if (a->Data.Status < 0xF0) {
                ASSERT_EQ(RecordBytes(a), RecordBytes(b)) << i;
            }
        }
    }
}

namespace {

// A song of tracks large enough to be read on several threads.
Bytes LargeSong(const std::vector<Bytes> &tracks)
{
    Bytes song = Header(1, uint16_t(tracks.size()), 480);
    for (const Bytes &t : tracks)
        song = Cat({song, t});
    return song;
}

std::vector<Bytes> LargeTracks(int count)
{
    std::vector<Bytes> tracks;
    for (int i = 0; i < count; ++i)
        tracks.push_back(TrackChunk(Cat({VariedEvents(unsigned(100 + i), 100000), {0x00, 0xFF, 0x2F, 0x00}})));
    return tracks;
}

} // namespace

// A large song read from memory (on several threads where the machine has
// them) and from a file stream (one track after the other) is the same song.
TEST(SongReading, LargeSongReadsTheSameFromMemoryAndFromAFile)
{
    TempFolder folder;
    Bytes file = LargeSong(LargeTracks(6));
    ASSERT_GT(file.size(), size_t(1 << 20));
    std::string path = folder.Write("large.mid", file);

    TMidiData fromMemory;
    ASSERT_EQ(SongError(fromMemory, file), "loaded");
    TMidiData fromFile;
    TFileStream stream(path, TFileStream::fmOpenRead);
    fromFile.LoadFromStream(stream);
    TMidiData opened;
    opened.SetFileName(path);
    opened.SetActive(true);

    ASSERT_EQ(fromMemory.TrackCount(), 6);
    ASSERT_EQ(fromFile.TrackCount(), 6);
    ASSERT_EQ(opened.TrackCount(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        Bytes records = TrackRecords(*fromFile.GetTrack(i));
        EXPECT_EQ(TrackRecords(*fromMemory.GetTrack(i)), records);
        EXPECT_EQ(TrackRecords(*opened.GetTrack(i)), records);
        const TTrackEvent *e = fromFile.GetTrack(i)->GetEvent(0);
        EXPECT_EQ(Bytes(fromMemory.GetTrack(i)->BlockData(e), fromMemory.GetTrack(i)->BlockData(e) + e->DataLength),
                  Bytes(fromFile.GetTrack(i)->BlockData(e), fromFile.GetTrack(i)->BlockData(e) + e->DataLength));
    }
    EXPECT_FALSE(opened.IsModified());
}

// However the tracks are shared out, a large song that fails gives the
// error of its first failing track, as a read one track after the other
// would, and nothing stays loaded.
TEST(SongReading, LargeSongFailsWithTheErrorOfItsFirstFailingTrack)
{
    const Bytes noRunningStatus = TrackChunk({0x00, 0x3C, 0x64});
    const Bytes timeOutOfRange = TrackChunk({0x00, 0x90, 0x3C, 0x64, 0xFF, 0xFF, 0xFF, 0x7F, 0x3C, 0x00,
                                             0xFF, 0xFF, 0xFF, 0x7F, 0x3C, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x3C, 0x00,
                                             0xFF, 0xFF, 0xFF, 0x7F, 0x3C, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x3C, 0x00,
                                             0xFF, 0xFF, 0xFF, 0x7F, 0x3C, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x3C, 0x00,
                                             0xFF, 0xFF, 0xFF, 0x7F, 0x3C, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x3C, 0x00});
    const Bytes badId = Cat({Text("MTrx"), Be32(4), {0x00, 0xFF, 0x2F, 0x00}});
    const Bytes tooLong = Cat({Text("MTrk"), Be32(0x7FFFFFFF), {0x00, 0xFF, 0x2F, 0x00}});
    struct Case
    {
        std::vector<int> at;       // where the faulty chunks go, in this order
        std::vector<Bytes> faults;
        const char *message;
    };
    const Case cases[] = {
        {{5}, {noRunningStatus}, "Error in Running Status"},
        {{2, 4}, {noRunningStatus, timeOutOfRange}, "Error in Running Status"},
        {{2, 4}, {timeOutOfRange, noRunningStatus}, "Event time out of range"},
        {{1, 3}, {timeOutOfRange, badId}, "Event time out of range"},
        {{3}, {badId}, "Invalid track start ID"},
        {{3}, {tooLong}, "Stream read error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<Bytes> tracks = LargeTracks(6);
        for (size_t i = 0; i < c.at.size(); ++i)
            tracks[size_t(c.at[i])] = c.faults[i];
        Bytes file = LargeSong(tracks);
        ASSERT_GT(file.size(), size_t(1 << 20));
        TMidiData song;
        EXPECT_EQ(SongError(song, file), c.message);
        EXPECT_EQ(song.TrackCount(), 0);
        EXPECT_FALSE(song.Active());
    }
}

// A large file is mapped; when another program cuts it short meanwhile, the
// lost bytes read as zeros instead of ending the program, and the image says
// it is no longer the file.
TEST(SongReading, FileImageOfAFileCutShortReadsZerosAndIsNotIntact)
{
    TempFolder folder;
    Bytes bytes(size_t(3 << 20), 0x5A);
    const std::string path = folder.Write("cut.bin", bytes);
    TFileStream file(path, TFileStream::fmOpenRead);
    TFileImageStream image(file);
    ASSERT_EQ(image.GetSize(), int64_t(bytes.size()));
    EXPECT_TRUE(image.Intact());
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
    EXPECT_EQ(image.Memory()[100], 0x5A);
    EXPECT_EQ(image.Memory()[2 << 20], 0);
    EXPECT_EQ(image.Memory()[bytes.size() - 1], 0);
    EXPECT_FALSE(image.Intact());
}

// The file read whole: from the stream's position to its end, small and
// large, and never written to.
TEST(SongReading, FileImageHoldsTheRestOfTheFile)
{
    TempFolder folder;
    for (size_t size : {size_t(0), size_t(300), size_t(3 << 20) + 5}) {
        SCOPED_TRACE(size);
        Bytes bytes(size + 10);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 7 + i / 4096);
        TFileStream file(folder.Write("image.bin", bytes), TFileStream::fmOpenRead);
        file.Seek(10, soBeginning);
        TFileImageStream image(file);
        ASSERT_EQ(image.GetSize(), int64_t(size));
        EXPECT_EQ(Bytes(image.Memory(), image.Memory() + size), Bytes(bytes.begin() + 10, bytes.end()));
        uint8_t b = 0;
        image.Seek(0, soEnd);
        EXPECT_THROW(image.WriteBuffer(&b, 1), EWriteError);
        EXPECT_EQ(image.GetSize(), int64_t(size));
    }
}
