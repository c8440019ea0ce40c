// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitMidiTrackStream.h"
#include "platform/unitClipboard.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks what copying a time range of a track puts on the clipboard, byte for byte, and what
// cutting and pasting do beside it. SetUp installs an in-memory clipboard as the program's and
// starts a new track; a test then inserts events and copies, and Payload, Int and Record read the
// bytes back. The layout they expect is an 8-byte head, records of 15 bytes, the data blocks and a
// trailer. TearDown takes the clipboard out again, because it dies with the fixture.
struct ClipboardTest : ::testing::Test
{
    TMemoryClipboard clipboard;
    TMidiTrackStream t{1000};
    void SetUp() override
    {
        SetClipboard(&clipboard);
        t.InitNewTrack();
    }
    void TearDown() override { SetClipboard(nullptr); }

    void Note(int32_t on, int32_t off, uint8_t note = 60)
    {
        t.InsertEvent(on, TEventData(0x90, note, 100), 0);
        t.InsertEvent(off, TEventData(0x80, note, 0), 0);
        t.LinkNotes();
    }
    const std::vector<uint8_t> &Payload()
    {
        // Null when the track format is not on the clipboard: the test is marked failed and goes
        // on with an empty vector, static so that the returned reference stays valid.
        const std::vector<uint8_t> *p = clipboard.Data(TMidiTrackStream::ClipboardFormat);
        EXPECT_NE(p, nullptr);
        static const std::vector<uint8_t> none;
        return p ? *p : none;
    }
    static int32_t Int(const std::vector<uint8_t> &b, size_t at)
    {
        int32_t v;
        // Copied rather than cast, since fields lie at unaligned offsets such as 23, where record
        // 1 begins.
        std::memcpy(&v, b.data() + at, 4);
        return v;
    }
    // Time and status of record i of the payload.
    static std::pair<int32_t, int> Record(const std::vector<uint8_t> &b, int i)
    {
        return {Int(b, 8 + 15 * size_t(i)), b[8 + 15 * size_t(i) + 6]};
    }
};

} // namespace

TEST_F(ClipboardTest, NoteBegunInsideTakesItsEndAlong)
{
    Note(150, 300);
    t.CopyToClipboard(100, 200);
    const auto &p = Payload();
    ASSERT_EQ(p.size(), 8u + 15 * 2 + TMidiTrackStream::PayloadTrailerSize);
    EXPECT_EQ(Int(p, 0), 2);
    // The head holds the start of the range, yet record times stay absolute: 150, not 50.
    EXPECT_EQ(Int(p, 4), 100);
    EXPECT_EQ(Record(p, 0), std::make_pair(150, 0x90));
    EXPECT_EQ(Record(p, 1), std::make_pair(300, 0x80));
}

TEST_F(ClipboardTest, EndOfNoteBegunBeforeIsLeftOut)
{
    // The note-off at 150 lies in the range but its note-on at 50 does not, so only the controller
    // at 160 is copied.
    Note(50, 150);
    t.InsertEvent(160, TEventData(0xB0, 7, 1), 0);
    t.CopyToClipboard(100, 200);
    const auto &p = Payload();
    ASSERT_EQ(Int(p, 0), 1);
    EXPECT_EQ(p.size(), 8u + 15 + TMidiTrackStream::PayloadTrailerSize);
    EXPECT_EQ(Record(p, 0), std::make_pair(160, 0xB0));
}

TEST_F(ClipboardTest, LateNoteOffsFollowSortedByTime)
{
    // The note that ends last goes in first, so note-offs left in note order would come out as
    // 400, 300.
    Note(110, 400, 60);
    Note(120, 300, 62);
    t.CopyToClipboard(100, 200);
    const auto &p = Payload();
    ASSERT_EQ(Int(p, 0), 4);
    EXPECT_EQ(Record(p, 2), std::make_pair(300, 0x80));
    EXPECT_EQ(Record(p, 3), std::make_pair(400, 0x80));
}

TEST_F(ClipboardTest, DataBlocksFollowTheRecordsAndAreReferencedByOffset)
{
    uint8_t sysex[6] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0xF7};
    TEventData sx;
    sx.Status = 0xF0;
    sx.DataBlock = t.NewDataBlock(sysex, 6);
    t.InsertEvent(120, sx, 6);
    t.InsertMetaEvent(130, Midi::MetaText, reinterpret_cast<const uint8_t *>("abcd"), 4);
    t.CopyToClipboard(100, 200);
    const auto &p = Payload();
    ASSERT_EQ(p.size(), 8u + 15 * 2 + 6 + 5 + TMidiTrackStream::PayloadTrailerSize);
    // A record keeps its block's offset at byte 7, counted from the start of the payload. The meta
    // block takes 5 bytes: the type, then the text.
    int32_t firstBlock = Int(p, 8 + 7);
    int32_t secondBlock = Int(p, 8 + 15 + 7);
    EXPECT_EQ(firstBlock, 8 + 30);
    EXPECT_EQ(secondBlock, 8 + 30 + 6);
    EXPECT_EQ(0, std::memcmp(p.data() + firstBlock, sysex, 6));
    // The literal is split because "\x01abcd" would take the letters as further hex digits.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.data()) + secondBlock, 5), "\x01" "abcd");
}

TEST_F(ClipboardTest, EmptyRangeLeavesTheClipboardAlone)
{
    clipboard.SetForeign("text/plain", {'h', 'i'});
    t.CopyToClipboard(0, 1000); // only meta events at 0 and the end of track...
    EXPECT_TRUE(clipboard.HasFormat(TMidiTrackStream::ClipboardFormat)); // ...the two metas at 0 are copied
    TMidiTrackStream only(10);
    only.InsertMetaEvent(0, Midi::MetaEndOfTrack, nullptr, 0);
    // Foreign data displaces the track format, so the last check can tell that nothing was copied.
    clipboard.SetForeign("text/plain", {'h', 'i'});
    only.CopyToClipboard(0, 1000);
    EXPECT_TRUE(clipboard.HasFormat("text/plain"));
    EXPECT_FALSE(clipboard.HasFormat(TMidiTrackStream::ClipboardFormat));
}

TEST_F(ClipboardTest, CutAndDeleteCopyThenErase)
{
    Note(150, 300);
    t.InsertEvent(120, TEventData(0xB0, 7, 1), 0);
    int before = t.EventCount();
    // Three events go: the controller at 120, the note-on at 150 and its note-off at 300, although
    // that lies beyond the range.
    t.DeleteRange(100, 200);
    EXPECT_EQ(Int(Payload(), 0), 3);
    EXPECT_EQ(t.EventCount(), before - 3);
}

TEST_F(ClipboardTest, PasteOnlyBeepsOverTrackData)
{
    clipboard.SetForeign("text/plain", {'x'});
    t.PasteFromClipboard();
    EXPECT_EQ(clipboard.BeepCount, 0);
    Note(150, 300);
    t.CopyToClipboard(100, 200);
    int count = t.EventCount();
    t.PasteFromClipboard();
    EXPECT_EQ(clipboard.BeepCount, 1);
    EXPECT_EQ(t.EventCount(), count);
}
