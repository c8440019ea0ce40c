// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/unitMidiTrackStream.h"

#include <gtest/gtest.h>

namespace {

// Checks the event store of a single track: ordered insertion, lookup by time, deletion, note
// pairing, and the edits built on these. Most cases start from a Track, which already holds port,
// name and end of track, so the first added event usually lands at index 2. Pairing is not
// refreshed by every insertion, so tests either call LinkNotes or group their changes between
// BeginUpdate and EndUpdate before they ask for a partner.
TEventData Note(uint8_t status, uint8_t note, uint8_t velocity) { return TEventData(status, note, velocity); }

// A meta event keeps its type as the first byte of its block, so even one without content has a
// DataLength of 1.
uint8_t MetaType(const TMidiTrackStream &t, int i) { return t.BlockData(t.GetEvent(i))[0]; }

// A new track with the given note events inserted in order.
struct Track
{
    TMidiTrackStream t{1000};
    Track() { t.InitNewTrack(); }
    // The index holds until a record is inserted or deleted in front of it.
    int Add(int32_t time, TEventData d) { return t.EventIndex(t.InsertEvent(time, d, 0)); }
    void AddNote(int32_t on, int32_t off, uint8_t note = 60)
    {
        Add(on, Note(0x90, note, 100));
        Add(off, Note(0x80, note, 0));
    }
    // (time, status) of every record.
    std::vector<std::pair<int, int>> Shape() const
    {
        std::vector<std::pair<int, int>> out;
        for (int i = 0; i < t.EventCount(); ++i)
            out.emplace_back(t.GetEvent(i)->Time, t.GetEvent(i)->Data.Status);
        return out;
    }
};

} // namespace

TEST(TrackStore, NewTrackHasPortNameAndEndOfTrack)
{
    TMidiTrackStream t;
    t.InitNewTrack();
    ASSERT_EQ(t.EventCount(), 3);
    EXPECT_EQ(MetaType(t, 0), Midi::MetaPort);
    EXPECT_EQ(MetaType(t, 1), Midi::MetaTrackName);
    EXPECT_EQ(MetaType(t, 2), Midi::MetaEndOfTrack);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t.GetEvent(i)->Time, 0);
        EXPECT_EQ(t.GetEvent(i)->DataLength, 1);
    }
    EXPECT_EQ(t.NameEvent(), t.GetEvent(1));
    EXPECT_EQ(t.GetName(), "");
    EXPECT_TRUE(t.Modified);
}

TEST(TrackStore, InsertKeepsTimeOrderAndEndOfTrackLast)
{
    Track tr;
    EXPECT_EQ(tr.Add(500, Note(0xB0, 7, 100)), 2);
    // The end of track stood at 0 and is pushed to 500, so it is never earlier than the events
    // before it.
    EXPECT_EQ(tr.t.GetEvent(3)->Time, 500); // the end of track moved
    EXPECT_EQ(MetaType(tr.t, 3), Midi::MetaEndOfTrack);
    EXPECT_EQ(tr.Add(500, Note(0xB0, 10, 64)), 3); // after the first one, before the end
    EXPECT_EQ(tr.t.GetEvent(3)->Data.Data1, 10);
    EXPECT_EQ(MetaType(tr.t, 4), Midi::MetaEndOfTrack);
    EXPECT_EQ(tr.Add(100, Note(0xB0, 1, 1)), 2);
    EXPECT_EQ(tr.Add(0, Note(0xC0, 5, 0)), 2); // after the two meta events at 0
}

TEST(TrackStore, FindEvent)
{
    TMidiTrackStream empty(10);
    EXPECT_EQ(empty.FindEvent(0, false), -1);

    Track tr; // records: 0 port, 0 name, then 100 x3, 200, end at 200
    for (int i = 0; i < 3; ++i)
        tr.Add(100, Note(0xB0, uint8_t(i), 0));
    tr.Add(200, Note(0xB0, 9, 0));
    // A search gives the first record at or after the time, or -1 past the end. With last set, it
    // goes on to the last record of exactly that time: 100 gives 4 instead of 2. At 150 nothing
    // matches exactly, so the result is 5, the first record at 200, and not 6.
    struct Case { int32_t time; bool last; int index; };
    for (const Case &c : {Case{100, false, 2}, Case{100, true, 4}, Case{50, false, 2}, Case{150, true, 5},
                          Case{0, false, 0}, Case{0, true, 1}, Case{201, false, -1}, Case{200, true, 6}})
        EXPECT_EQ(tr.t.FindEvent(c.time, c.last), c.index) << c.time << " last=" << c.last;
}

TEST(TrackStore, DeleteEventChecksIndexAndFollowsNameEvent)
{
    Track tr;
    tr.t.SetName("Bass");
    try {
        // The count is one past the last valid index.
        tr.t.DeleteEvent(tr.t.EventCount());
        FAIL();
    } catch (const EQuarvel &e) {
        EXPECT_STREQ(e.what(), "Invalid event no");
    }
    // The name moves from index 1 to 0, and the store must still find it there.
    tr.t.DeleteEvent(0); // the port meta before the name
    EXPECT_EQ(tr.t.GetName(), "Bass");
    tr.t.DeleteEvent(0); // the name itself
    EXPECT_EQ(tr.t.NameEvent(), nullptr);
    EXPECT_EQ(tr.t.GetName(), "");
}

TEST(TrackStore, InsertAfterFinalRecordWithoutEndOfTrackFails)
{
    Track tr;
    tr.Add(100, Note(0xB0, 7, 1));
    tr.t.DeleteEvent(tr.t.EventCount() - 1); // remove the end of track
    int before = tr.t.EventCount();
    try {
        // The new event belongs behind the last record, at 100, and there is no end of track for
        // it to go in front of.
        tr.Add(200, Note(0xB0, 7, 2));
        FAIL();
    } catch (const EMidiTrackStream &e) {
        EXPECT_STREQ(e.what(), "System error inserting event");
    }
    EXPECT_EQ(tr.t.EventCount(), before);
}

TEST(TrackStore, CapacityLimitsEvents)
{
    TMidiTrackStream t(4);
    t.InitNewTrack();
    // The three records of a new track and this one fill all four places.
    t.InsertEvent(1, Note(0xB0, 1, 1), 0);
    EXPECT_THROW(t.InsertEvent(1, Note(0xB0, 1, 1), 0), EVirtualMemory);
    EXPECT_EQ(t.EventCount(), 4);
}

TEST(TrackStore, LinkNotesLastOpenedFirstClosedByNoteNumber)
{
    Track tr;
    int on1 = tr.Add(10, Note(0x90, 60, 100));
    int on2 = tr.Add(20, Note(0x91, 60, 100)); // other channel, same number
    int off1 = tr.Add(30, Note(0x80, 60, 0));
    int off2 = tr.Add(40, Note(0x90, 60, 0)); // velocity 0 is a note-off
    // Appending before the end of track moves nothing, so nothing was re-linked yet.
    EXPECT_EQ(tr.t.Partner(tr.t.GetEvent(on1)), nullptr);
    tr.t.LinkNotes();
    auto at = [&](int i) { return tr.t.GetEvent(i); };
    // The search runs backwards through the open notes and ignores channels: the note-off at 30
    // takes the note-on at 20, leaving the one at 10 for the note-off at 40.
    EXPECT_EQ(tr.t.Partner(at(off1)), at(on2));
    EXPECT_EQ(tr.t.Partner(at(on2)), at(off1));
    EXPECT_EQ(tr.t.Partner(at(off2)), at(on1));
    EXPECT_EQ(tr.t.Partner(at(on1)), at(off2));
}

TEST(TrackStore, SixthOpenNoteOfOneNumberGetsNoPartner)
{
    Track tr;
    // Defers pairing until all twelve events are in place.
    tr.t.BeginUpdate();
    for (int i = 0; i < 6; ++i)
        tr.Add(10 + i, Note(0x90, 60, 100));
    for (int i = 0; i < 6; ++i)
        tr.Add(100 + i, Note(0x80, 60, 0));
    tr.t.EndUpdate();
    int unpaired = 0;
    for (int i = 0; i < tr.t.EventCount(); ++i)
        if ((tr.t.GetEvent(i)->Data.Status & 0xF0) >= 0x80 && tr.t.GetEvent(i)->Data.Status < 0xA0 &&
            !tr.t.Partner(tr.t.GetEvent(i)))
            ++unpaired;
    EXPECT_EQ(unpaired, 2); // the sixth note-on and the last note-off
    // Two meta events come first, so 2 + 5 is the sixth note-on. At most five notes of one number
    // are open at once.
    EXPECT_EQ(tr.t.Partner(tr.t.GetEvent(2 + 5)), nullptr);
}

TEST(TrackStore, UpdateNestingDefersLinking)
{
    Track tr;
    tr.t.EndUpdate(); // without BeginUpdate: nothing
    EXPECT_EQ(tr.t.UpdateCount(), 0);
    tr.t.BeginUpdate();
    tr.t.BeginUpdate();
    tr.AddNote(10, 20);
    tr.Add(5, Note(0xB0, 1, 1)); // moves the note: links stay stale while updating
    // The count drops from 2 to 1, and the outer update is still open.
    tr.t.EndUpdate();
    EXPECT_EQ(tr.t.UpdateCount(), 1);
    tr.t.EndUpdate();
    // The controller at 5 shifted the note, so it is looked up by time.
    PTrackEvent on = tr.t.GetEvent(tr.t.FindEvent(10, false));
    ASSERT_NE(tr.t.Partner(on), nullptr);
    EXPECT_EQ(tr.t.Partner(on)->Time, 20);
}

TEST(TrackStore, GetRangeExcludesEndOfTrack)
{
    Track tr;
    tr.Add(100, Note(0xB0, 1, 1));
    tr.Add(900, Note(0xB0, 1, 2));
    TEventRange r = tr.t.GetRange(0, 1000);
    EXPECT_TRUE(r.NonEmpty);
    EXPECT_EQ(r.First, 0);
    // The end of track also lies at 900, inside the range, yet Last stops at the record before it.
    EXPECT_EQ(r.Last, tr.t.EventCount() - 2);
    // Both bounds are inclusive: the event at 100 is in, the one at 900 is out.
    r = tr.t.GetRange(100, 899);
    EXPECT_EQ(r.First, 2);
    EXPECT_EQ(r.Last, 2);
    EXPECT_FALSE(tr.t.GetRange(101, 899).NonEmpty);
    EXPECT_FALSE(tr.t.GetRange(901, 2000).NonEmpty);
}

TEST(TrackStore, EraseRangeTreatsNotesAsUnitsOfTheirStart)
{
    Track tr;
    tr.t.BeginUpdate();
    tr.AddNote(50, 150, 60);  // begins before: its end at 150 stays
    tr.AddNote(150, 300, 62); // begins inside: both parts go
    tr.Add(120, Note(0xB0, 7, 1));
    tr.AddNote(400, 500, 64); // outside
    tr.t.EndUpdate();
    PTrackEvent name = tr.t.NameEvent();
    tr.t.SetName("x");
    ASSERT_EQ(name->Time, 0);
    // Move the name into the range so that its removal is visible.
    tr.t.DeleteEvent(tr.t.EventIndex(tr.t.NameEvent()));
    tr.t.SetName("Lead"); // re-inserted at 0: erase [0, 200] would also take the port meta
    tr.t.Modified = false;
    // The controller at 120 goes, and so does the note begun at 150, together with its end at 300
    // outside the range. The note-off at 150 belongs to the note begun at 50 and stays.
    tr.t.EraseRange(100, 200);
    EXPECT_EQ(tr.Shape(), (std::vector<std::pair<int, int>>{
                              {0, 0xFF}, {0, 0xFF}, {50, 0x90}, {150, 0x80}, {400, 0x90}, {500, 0x80}, {500, 0xFF}}));
    EXPECT_TRUE(tr.t.Modified);
    EXPECT_EQ(tr.t.GetName(), "Lead");
    ASSERT_NE(tr.t.Partner(tr.t.GetEvent(2)), nullptr);
    // Erasing moved records, so the pairs must have been linked anew.
    EXPECT_EQ(tr.t.Partner(tr.t.GetEvent(2))->Time, 150);

    tr.t.EraseRange(0, 0); // the name meta at 0 goes, the name event becomes none
    EXPECT_EQ(tr.t.NameEvent(), nullptr);
    EXPECT_EQ(tr.t.GetName(), "");
}

TEST(TrackStore, EraseAllKeepsMetaEvents)
{
    Track tr;
    tr.t.SetName("Drums");
    tr.AddNote(10, 20);
    uint8_t sysex[] = {0x7E, 0x7F, 0xF7};
    TEventData sx;
    sx.Status = 0xF0;
    // The bytes are placed in the track's own data storage first; the event then refers to that
    // block, and its length is passed to InsertEvent.
    sx.DataBlock = tr.t.NewDataBlock(sysex, 3);
    tr.t.InsertEvent(15, sx, 3);
    tr.t.InsertMetaEvent(30, Midi::MetaText, reinterpret_cast<const uint8_t *>("hi"), 2);
    tr.t.EraseAll();
    // Notes and sysex are gone. Port, name, the text at 30 and the end of track remain.
    EXPECT_EQ(tr.Shape(), (std::vector<std::pair<int, int>>{{0, 0xFF}, {0, 0xFF}, {30, 0xFF}, {30, 0xFF}}));
    EXPECT_EQ(tr.t.GetName(), "Drums");
}

TEST(TrackStore, SetNameReplacesTextEventOrInsertsOne)
{
    TMidiTrackStream t(100);
    // An end of track may go into an empty store, and the name can then be inserted before it.
    t.InsertMetaEvent(0, Midi::MetaEndOfTrack, nullptr, 0);
    t.SetName("Strings");
    ASSERT_NE(t.NameEvent(), nullptr);
    EXPECT_EQ(t.GetName(), "Strings");
    // One type byte and seven letters.
    EXPECT_EQ(t.NameEvent()->DataLength, 8);
    t.SetName("Pad");
    EXPECT_EQ(t.GetName(), "Pad");
    // The second name took over the existing event instead of adding one.
    EXPECT_EQ(t.EventCount(), 2);
}

TEST(TrackStore, SetChannelMovesChannelMessagesOnly)
{
    Track tr;
    tr.Add(10, Note(0x90, 60, 100));
    tr.Add(20, Note(0x89, 60, 0));
    tr.Add(30, Note(0xE9, 0, 64));
    tr.t.Modified = false;
    // The low four bits are replaced whatever channel they held, so 0x89 becomes 0x83 and 0xE9
    // becomes 0xE3. Meta events, at 0xFF, are left alone.
    tr.t.SetChannel(3);
    EXPECT_EQ(tr.t.Channel, 3);
    EXPECT_TRUE(tr.t.Modified);
    EXPECT_EQ(tr.Shape(), (std::vector<std::pair<int, int>>{
                              {0, 0xFF}, {0, 0xFF}, {10, 0x93}, {20, 0x83}, {30, 0xE3}, {30, 0xFF}}));
    tr.t.Modified = false;
    // Every event is on channel 3 already, so nothing counts as changed.
    tr.t.SetChannel(3);
    EXPECT_FALSE(tr.t.Modified);
}

TEST(TrackStore, SetPatchChangesProgramsBeforeFirstNoteOrInsertsOne)
{
    Track a;
    a.Add(0, Note(0xC0, 1, 0));
    a.AddNote(10, 20);
    a.t.SetPatch(7);
    EXPECT_EQ(a.t.Patch, 7);
    EXPECT_EQ(a.t.GetEvent(2)->Data.Data1, 7);
    // Port, name, program, note-on, note-off and end of track: the program was changed in place.
    EXPECT_EQ(a.t.EventCount(), 6);

    Track b; // the only program change comes after the first note
    // The inserted program change takes its channel from here, hence 0xC2 below.
    b.t.Channel = 2;
    b.AddNote(10, 20);
    b.Add(30, Note(0xC2, 1, 0));
    b.t.SetPatch(5);
    EXPECT_EQ(b.t.GetEvent(2)->Time, 0);
    EXPECT_EQ(b.t.GetEvent(2)->Data.Status, 0xC2);
    EXPECT_EQ(b.t.GetEvent(2)->Data.Data1, 5);
    // A program change after the first note is a deliberate switch within the track and keeps its
    // value.
    EXPECT_EQ(b.t.GetEvent(b.t.FindEvent(30, false))->Data.Data1, 1);
}

// The failure table promises an unchanged track: the end of track must not
// move to the time of an event that was never stored.
TEST(TrackStore, InsertPastCapacityLeavesTheTrackUnchanged)
{
    // A new track fills all three places, so the very next insertion must fail.
    TMidiTrackStream t(3);
    t.InitNewTrack();
    EXPECT_THROW(t.InsertEvent(500, Note(0x90, 60, 100), 0), EVirtualMemory);
    EXPECT_EQ(t.EventCount(), 3);
    EXPECT_EQ(t.GetEvent(2)->Time, 0);
    // InitNewTrack has already set Modified, so the flag is checked together with the time.
    EXPECT_FALSE(t.Modified && t.GetEvent(2)->Time != 0);
}
