// SPDX-License-Identifier: GPL-3.0-or-later
// Changing one stored event in place: time order, note pairs, the end of
// track and the track's name record stay right; a refused change leaves the
// track as it was.
#include "model/unitMidiTrackStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks ReplaceEvent on a small MIDI track, and the names given to key signatures. Each
// ReplaceEvent test builds its own Track, picks a record by index, replaces it and reads back
// times, partners, the name record or the end of track. Indexes shift when a record moves, so the
// tests keep the returned event and ask EventIndex for its new place.
uint8_t MetaType(const TMidiTrackStream &t, int i) { return t.BlockData(t.GetEvent(i))[0]; }

// Port, name "Lead", a note 60 from 100 to 200, a controller at 300, end at 300.
struct Track
{
    TMidiTrackStream t{1000};
    // The records end up as 0 port, 1 name, 2 note-on, 3 note-off, 4 controller and 5 end of
    // track; the literal indexes in the tests count on this order.
    Track()
    {
        t.InitNewTrack();
        t.SetName("Lead");
        t.InsertEvent(100, TEventData(0x90, 60, 100), 0);
        t.InsertEvent(200, TEventData(0x80, 60, 0), 0);
        t.InsertEvent(300, TEventData(0xB0, 7, 90), 0);
    }
    // Gives the first match only. Port, name and end of track share the status FF, so a search for
    // that would stop at index 0; MetaType tells them apart.
    int Find(uint8_t status) const
    {
        for (int i = 0; i < t.EventCount(); ++i)
            if (t.GetEvent(i)->Data.Status == status)
                return i;
        return -1;
    }
    std::vector<int> Times() const
    {
        std::vector<int> out;
        for (int i = 0; i < t.EventCount(); ++i)
            out.push_back(t.GetEvent(i)->Time);
        return out;
    }
};

} // namespace

TEST(ReplaceEvent, MovingANoteOnLaterKeepsOrderAndPairs)
{
    Track tr;
    const int on = tr.Find(0x90);
    // The note-on leaves index 2, so the note-off at 200 slides down to 2 and the moved event
    // lands at 3, ahead of the controller at 300.
    PTrackEvent moved = tr.t.ReplaceEvent(on, 250, TEventData(0x90, 62, 80), 0);
    EXPECT_EQ(tr.Times(), (std::vector<int>{0, 0, 200, 250, 300, 300}));
    EXPECT_EQ(moved->Data.Data1, 62);
    EXPECT_EQ(tr.t.EventIndex(moved), 3);
    // Note 62 has no note-off any more, and the old note-off of 60 none either.
    EXPECT_EQ(tr.t.Partner(moved), nullptr);
    EXPECT_EQ(tr.t.Partner(tr.t.GetEvent(2)), nullptr);
    EXPECT_EQ(MetaType(tr.t, 5), Midi::MetaEndOfTrack);
    EXPECT_EQ(tr.t.GetName(), "Lead");
    EXPECT_TRUE(tr.t.Modified);
}

TEST(ReplaceEvent, MovingANoteOffBackRelinksItsNoteOn)
{
    Track tr;
    tr.t.InsertEvent(150, TEventData(0x90, 64, 90), 0);
    const int off = tr.Find(0x80);
    // The note-off of 60 becomes the note-off of 64, before 60's note-on is over.
    PTrackEvent e = tr.t.ReplaceEvent(off, 160, TEventData(0x80, 64, 0), 0);
    // The old partner was note 60 at 100. With the new note number the pair has to be found
    // afresh, which gives note 64 at 150.
    PTrackEvent on64 = tr.t.Partner(e);
    ASSERT_NE(on64, nullptr);
    EXPECT_EQ(on64->Data.Data1, 64);
    EXPECT_EQ(on64->Time, 150);
}

TEST(ReplaceEvent, MovingBeyondTheEndMovesTheEndOfTrack)
{
    Track tr;
    // Controller and end of track both stood at 300; an event put at 900 drags the end along to
    // 900, and on equal times the end still comes second.
    tr.t.ReplaceEvent(tr.Find(0xB0), 900, TEventData(0xB0, 10, 64), 0);
    const int last = tr.t.EventCount() - 1;
    EXPECT_EQ(MetaType(tr.t, last), Midi::MetaEndOfTrack);
    EXPECT_EQ(tr.t.GetEvent(last)->Time, 900);
    EXPECT_EQ(tr.t.GetEvent(last - 1)->Time, 900);
    EXPECT_EQ(tr.t.GetEvent(last - 1)->Data.Data1, 10);
}

TEST(ReplaceEvent, MovingToTimeZeroGoesAfterTheRecordsAlreadyThere)
{
    Track tr;
    PTrackEvent e = tr.t.ReplaceEvent(tr.Find(0xB0), 0, TEventData(0xB0, 7, 90), 0);
    EXPECT_EQ(tr.t.EventIndex(e), 2); // after port and name
    EXPECT_EQ(tr.t.GetName(), "Lead");
    EXPECT_EQ(tr.t.NameEvent(), tr.t.GetEvent(1));
}

TEST(ReplaceEvent, KeepingTheTimeKeepsThePlace)
{
    Track tr;
    tr.t.InsertEvent(100, TEventData(0xB0, 10, 64), 0); // after the note-on at 100
    const int on = tr.Find(0x90);
    // Same tick, so the note-on stays at index 2 instead of being queued behind the controller at
    // index 3, as a fresh insert at 100 would be.
    PTrackEvent e = tr.t.ReplaceEvent(on, 100, TEventData(0x90, 60, 50), 0);
    EXPECT_EQ(tr.t.EventIndex(e), on);
    EXPECT_EQ(tr.t.Partner(e), tr.t.GetEvent(tr.Find(0x80)));
}

TEST(ReplaceEvent, TheNameRecordFollowsItsMoves)
{
    Track tr;
    const int name = tr.t.EventIndex(tr.t.NameEvent());
    const std::string text = "Solo";
    TEventData data;
    data.Status = Midi::Meta;
    data.DataBlock = tr.t.NewMetaBlock(Midi::MetaTrackName, reinterpret_cast<const uint8_t *>(text.data()), 4);
    // Length 5 is the type byte plus the four letters of Solo, since a meta block stores its type
    // first.
    PTrackEvent e = tr.t.ReplaceEvent(name, 250, data, 5);
    EXPECT_EQ(tr.t.NameEvent(), e);
    EXPECT_EQ(tr.t.GetName(), "Solo");
    EXPECT_EQ(tr.Times(), (std::vector<int>{0, 100, 200, 250, 300, 300}));
}

TEST(ReplaceEvent, ANewBlockReplacesTheOldOneAndAChannelMessageDropsIt)
{
    Track tr;
    const uint8_t sysex[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
    TEventData data;
    data.Status = Midi::Sysex;
    data.DataBlock = tr.t.NewDataBlock(sysex, 5);
    PTrackEvent e = tr.t.ReplaceEvent(tr.Find(0xB0), 300, data, 5);
    EXPECT_EQ(e->DataLength, 5);
    EXPECT_EQ(std::vector<uint8_t>(tr.t.BlockData(e), tr.t.BlockData(e) + 5), std::vector<uint8_t>(sysex, sysex + 5));
    // Back to a channel message: the block is freed and reused by the next one.
    const uint32_t handle = e->Data.DataBlock;
    tr.t.ReplaceEvent(tr.t.EventIndex(e), 300, TEventData(0xC0, 5, 0), 0);
    EXPECT_EQ(tr.t.NewDataBlock(sysex, 5), handle);
}

TEST(ReplaceEvent, TheEndOfTrackMustStayLast)
{
    Track tr;
    const std::vector<int> before = tr.Times();
    const int end = tr.t.EventCount() - 1;
    tr.t.Modified = false;
    // A copy of the end's data with its block handle. It serves the refused move and again the
    // accepted one, so a refusal must leave that block alone.
    TEventData endData = tr.t.GetEvent(end)->Data;
    EXPECT_THROW(tr.t.ReplaceEvent(end, 150, endData, 1), EMidiTrackStream);
    EXPECT_THROW(tr.t.ReplaceEvent(end, 300, TEventData(0xB0, 1, 1), 0), EMidiTrackStream);
    // Another event made into an end of track in the middle is refused too.
    TEventData newEnd;
    newEnd.Status = Midi::Meta;
    newEnd.DataBlock = tr.t.NewMetaBlock(Midi::MetaEndOfTrack, nullptr, 0);
    // The time stays 100, so the refusal comes from the new data alone: an end of track at index 2
    // would have events behind it.
    EXPECT_THROW(tr.t.ReplaceEvent(tr.Find(0x90), 100, newEnd, 1), EMidiTrackStream);
    EXPECT_EQ(tr.Times(), before);
    EXPECT_EQ(MetaType(tr.t, end), Midi::MetaEndOfTrack);
    EXPECT_FALSE(tr.t.Modified);
    // Later is fine: the end of track may move on.
    tr.t.ReplaceEvent(end, 1000, endData, 1);
    EXPECT_EQ(tr.t.GetEvent(end)->Time, 1000);
}

TEST(ReplaceEvent, AnIndexOutsideTheTrackIsRefused)
{
    Track tr;
    EXPECT_THROW(tr.t.ReplaceEvent(tr.t.EventCount(), 0, TEventData(0xB0, 1, 1), 0), EQuarvel);
    EXPECT_THROW(tr.t.ReplaceEvent(-1, 0, TEventData(0xB0, 1, 1), 0), EQuarvel);
}

TEST(KeySignatureNames, AsAMusicianWritesThem)
{
    struct Case
    {
        // Positive counts sharps, negative flats: -3 is E flat major, 4 is C sharp minor. Beyond 7
        // either way the key letter becomes a question mark while Maj or Min stays.
        int sf;
        bool minor;
        const char *signs;
        const char *plain;
    } cases[] = {
        {0, false, "C Maj", "C Maj"},         {0, true, "A Min", "A Min"},
        {-3, false, "E\u266D Maj", "Eb Maj"}, {4, true, "C\u266F Min", "C# Min"},
        {-7, false, "C\u266D Maj", "Cb Maj"}, {7, false, "C\u266F Maj", "C# Maj"},
        {-7, true, "A\u266D Min", "Ab Min"},  {7, true, "A\u266F Min", "A# Min"},
        {1, false, "G Maj", "G Maj"},         {-1, true, "D Min", "D Min"},
        {8, false, "? Maj", "? Maj"},         {-8, true, "? Min", "? Min"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KeySignatureName(c.sf, c.minor), c.signs) << c.sf;
        EXPECT_EQ(KeySignatureName(c.sf, c.minor, false), c.plain) << c.sf;
    }
}
