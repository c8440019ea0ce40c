// SPDX-License-Identifier: GPL-3.0-or-later
// Songs at the edges of what the file format allows: very long tracks, the
// largest number of tracks, times at the end of the tick range.
#include "modelFixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <malloc.h>
#include <sys/resource.h>

namespace {

// n note events with running status: a note-on, then alternately off and on.
Bytes RunningNotes(int n)
{
    Bytes events = {0x00, 0x90, 0x3C, 0x64};
    events.reserve(size_t(n) * 3 + 8);
    for (int i = 1; i < n; ++i) {
        events.push_back(0x01);
        events.push_back(0x3C);
        events.push_back(i % 2 ? 0x00 : 0x64);
    }
    Bytes end = {0x00, 0xFF, 0x2F, 0x00};
    events.insert(events.end(), end.begin(), end.end());
    return events;
}

std::string LoadError(const Bytes &events)
{
    TMidiTrackStream t;
    TMemoryStream s(TrackChunk(events));
    try {
        t.LoadFromStream(s);
    } catch (const EQuarvel &e) {
        return e.what();
    }
    return "loaded";
}

// count notes each 2^28 - 1 ticks after the one before.
Bytes DeltaChain(int count)
{
    Bytes events = {0x00, 0x90, 0x3C, 0x64};
    for (int i = 0; i < count; ++i)
        events.insert(events.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0x3C, uint8_t(i % 2 ? 0x64 : 0x00)});
    return events;
}

int MappingCount()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line))
        ++count;
    return count;
}

} // namespace

TEST(LargeSongs, TrackOfAMillionEventsLoadsEditsAndSaves)
{
    TempFolder dir;
    constexpr int Notes = 1000000;
    std::string path = dir.Write("long.mid", Cat({Header(0, 1, 96), TrackChunk(RunningNotes(Notes))}));
    TMidiData song;
    song.SetFileName(path);
    song.SetActive(true);
    TMidiTrackStream *t = song.GetTrack(0);
    ASSERT_EQ(t->EventCount(), Notes + 1);
    EXPECT_EQ(t->GetEvent(Notes - 1)->Time, Notes - 1);
    EXPECT_EQ(t->Partner(t->GetEvent(0)), t->GetEvent(1));

    // Editing room on top of the file's events, without moving a record.
    const uint8_t *records = t->Memory();
    t->InsertEvent(5, TEventData(0xB0, 7, 1), 0); // one in the middle
    for (int i = 1; i < TMidiTrackStream::DefaultMaxEvents; ++i)
        t->InsertEvent(Notes + i, TEventData(0xB0, 7, uint8_t(i % 128)), 0);
    EXPECT_EQ(t->Memory(), records);
    EXPECT_EQ(t->EventCount(), Notes + 1 + TMidiTrackStream::DefaultMaxEvents);

    song.Save();
    TMidiData back;
    back.SetFileName(path);
    back.SetActive(true);
    ASSERT_EQ(back.GetTrack(0)->EventCount(), t->EventCount());
    for (int i : {0, 1, 12345, 500000, t->EventCount() - 1}) {
        EXPECT_EQ(back.GetTrack(0)->GetEvent(i)->Time, t->GetEvent(i)->Time) << i;
        EXPECT_EQ(back.GetTrack(0)->GetEvent(i)->Data.Status, t->GetEvent(i)->Data.Status) << i;
    }
}

TEST(LargeSongs, TheLargestNumberOfTracksOpensInLittleMemory)
{
    constexpr int Tracks = 65535;
    Bytes file = Header(1, Tracks, 96);
    Bytes track = TrackChunk({0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    file.reserve(file.size() + Tracks * track.size());
    for (int i = 0; i < Tracks; ++i)
        file.insert(file.end(), track.begin(), track.end());
    TempFolder dir;
    std::string path = dir.Write("many.mid", file);

    int mappingsBefore = MappingCount();
    size_t heapBefore = mallinfo2().uordblks;
    TMidiData song;
    song.SetFileName(path);
    song.SetActive(true);
    ASSERT_EQ(song.TrackCount(), Tracks);
    // One-note tracks share the heap: no mapping of their own (a mapping
    // per track would add 65,535; the allocator itself, and the sanitizers'
    // allocator more so, may add a few dozen) and well under a kilobyte each
    // (the file itself is 19 bytes a track).
    EXPECT_LT(MappingCount() - mappingsBefore, 1000);
    EXPECT_LT(mallinfo2().uordblks - heapBefore, size_t(Tracks) * 1024);
    EXPECT_EQ(song.GetTrack(Tracks - 1)->EventCount(), 3);

    // A small track that grows beyond its heap block moves into a region of
    // its own once and keeps its records.
    TMidiTrackStream *t = song.GetTrack(7);
    for (int i = 0; i < 10000; ++i)
        t->InsertEvent(100 + i, TEventData(0xB0, 7, 1), 0);
    EXPECT_TRUE(t->Reserved());
    EXPECT_EQ(t->EventCount(), 10003);
    EXPECT_EQ(t->Partner(t->GetEvent(0)), t->GetEvent(1));
    EXPECT_EQ(t->GetEvent(10002)->Data.Status, 0xFF);
}

TEST(LargeSongs, TimesBeyondTheTickRangeAreRefused)
{
    // 0x87 FF FF FF 7F is 2^31 - 1, the last tick there is.
    Bytes lastTick = {0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(LoadError(lastTick), "loaded");
    EXPECT_EQ(LoadError(DeltaChain(7)), "loaded"); // 7 x (2^28 - 1) still fits
    struct Case { const char *what; Bytes events; };
    for (const Case &c : {
             Case{"one tick past the end", {0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64, 0x01, 0x3C, 0x00}},
             Case{"a chain of large deltas", DeltaChain(9)},
             Case{"a delta of more than 32 bits", {0x90, 0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 0x3C, 0x64}},
         })
        EXPECT_EQ(LoadError(c.events), "Event time out of range") << c.what;

    TempFolder dir;
    std::string path = dir.Write("late.mid", Cat({Header(0, 1, 96), TrackChunk({0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x90,
                                                                                0x3C, 0x64, 0x01, 0x3C, 0x00})}));
    TMidiData song;
    song.SetFileName(path);
    EXPECT_THROW(song.SetActive(true), EMidiTrackStream);
    EXPECT_FALSE(song.Active());
    EXPECT_EQ(song.TrackCount(), 0);
}

TEST(LargeSongs, MemoryRefusedWhileLoadingIsReportedInTheProgramsWords)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    TempFolder dir;
    Bytes events = RunningNotes(3000000); // a 9 MB chunk; its track reserves about 70 MB
    std::string path = dir.Write("big.mid", Cat({Header(0, 1, 96), TrackChunk(events)}));
    events = Bytes();
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t used = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            used = std::stoul(line.substr(7)) * 1024;
    struct rlimit old;
    getrlimit(RLIMIT_AS, &old);
    struct rlimit tight = old;
    tight.rlim_cur = used + 48 * 1024 * 1024; // room for the file's bytes, not for the reservation
    setrlimit(RLIMIT_AS, &tight);
    std::string message;
    TMidiData song;
    song.SetFileName(path);
    try {
        song.SetActive(true);
        message = "opened";
    } catch (const EQuarvel &e) {
        message = e.what();
    } catch (const std::exception &e) {
        message = std::string("foreign exception: ") + e.what();
    }
    setrlimit(RLIMIT_AS, &old);
    EXPECT_EQ(message, "Unable to reserve memory");
    EXPECT_FALSE(song.Active());
#endif
}
