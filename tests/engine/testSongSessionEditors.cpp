// SPDX-License-Identifier: GPL-3.0-or-later
// The song session's commands for the editor windows and dialogs: each
// changes the song as one step named for the user, undo gives the song back
// exactly and redo makes the change again; a refused event entry changes
// nothing and leaves no step.
#include "engine/cmpSongSession.h"

#include "engine/unitTrackEdits.h"
#include "model/unitStreams.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The song as saved, with each track's partner links (which saving leaves out).
std::vector<uint8_t> Fingerprint(TMidiData &song)
{
    TMemoryStream stream;
    song.SaveToStream(stream);
    std::vector<uint8_t> bytes(stream.Memory(), stream.Memory() + stream.GetSize());
    // The partner links go after the saved bytes, so two songs that save alike but pair their
    // notes differently still compare unequal. Each link adds four bytes, lowest first: 0x0102
    // becomes 02 01 00 00.
    for (int i = 0; i < song.TrackCount(); ++i) {
        const TRecordRun run = song.GetTrack(i)->CopyRecords(0, song.GetTrack(i)->EventCount());
        for (const TTrackEvent &e : run.Records)
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(uint8_t(e.PartnerLink >> shift));
    }
    return bytes;
}

int NoteOn(const TMidiTrackStream &track, int key)
{
    // Returns a record index, not a tick. When a key sounds more than once the earliest record
    // wins.
    for (int i = 0; i < track.EventCount(); ++i)
        if (Midi::IsNoteOn(track.GetEvent(i)->Data) && track.GetEvent(i)->Data.Data1 == key)
            return i;
    return -1;
}

// (on, off) ticks of the note of key, or (-1, -1).
std::pair<int32_t, int32_t> NoteSpan(const TMidiTrackStream &track, int key)
{
    const int on = NoteOn(track, key);
    // Without this, the index -1 of an absent key would go on to GetEvent.
    if (on < 0)
        return {-1, -1};
    const TTrackEvent *off = track.Partner(track.GetEvent(on));
    // A note-on without a partner gives its start and -1, which a check can tell from (-1, -1) for
    // no note at all.
    return {track.GetEvent(on)->Time, off ? off->Time : -1};
}

// The times of meta events of type in track 0.
std::vector<int32_t> MetaTimes(TMidiData &song, uint8_t type)
{
    std::vector<int32_t> times;
    const TMidiTrackStream &map = *song.GetTrack(0);
    for (int i = 0; i < map.EventCount(); ++i) {
        const TTrackEvent *e = map.GetEvent(i);
        // The first byte of a meta event's block is its type, so the length is tested before that
        // byte is read.
        if (e->Data.Status == Midi::Meta && e->DataLength > 0 && map.BlockData(e)[0] == type)
            times.push_back(e->Time);
    }
    return times;
}

// A session with a player: a control track (tempo, 4/4 at 0, 3/4 at bar 2)
// and one track of eight notes, 60 to 67, a quarter (96 ticks) apart, 80
// ticks long.
class SongSessionEditors : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The player is created once per test, while Build may run again for each case on the same
        // session.
        Session.CreatePlayer();
        Build();
    }
    void Build()
    {
        // Starts from an empty song on every call. Tests keep the reference from Song() across
        // calls to Build, so they rely on NewSong refilling the same TMidiData object.
        Session.NewSong();
        TMidiData &song = Session.Song();
        song.SetPPQN(96);
        song.AddTrack(0);
        song.AddTrack(1);
        // 0x07A120 is 500000 microseconds per quarter note, or 120 quarters a minute.
        const uint8_t tempo[3] = {0x07, 0xA1, 0x20};
        song.GetTrack(0)->InsertMetaEvent(0, Midi::MetaTempo, tempo, 3);
        // The second byte is the beat unit as a power of two: 2 stands for 2^2 = 4, a quarter.
        const uint8_t fourFour[4] = {4, 2, 24, 8}, threeFour[4] = {3, 2, 24, 8};
        song.GetTrack(0)->InsertMetaEvent(0, Midi::MetaTimeSignature, fourFour, 4);
        // A 4/4 bar has 4 * 96 = 384 ticks, so bar 2, counted from 0, starts at 768. From there a
        // bar has 3 * 96 = 288 ticks, which puts bar 3 at 1056; the signature cases below depend
        // on these figures.
        song.GetTrack(0)->InsertMetaEvent(2 * 384, Midi::MetaTimeSignature, threeFour, 4);
        TMidiTrackStream &notes = *song.GetTrack(1);
        for (int q = 0; q < 8; ++q) {
            // Each note ends 16 ticks before the next begins, so the records alternate: the
            // note-on of key 60 + q has index 2q and its note-off 2q + 1. Key 61 runs from tick 96
            // to 176.
            notes.InsertEvent(q * 96, TEventData(0x91, uint8_t(60 + q), 100), 0);
            notes.InsertEvent(q * 96 + 80, TEventData(0x81, uint8_t(60 + q), 0), 0);
        }
        // NoteSpan and the commands under test find a note's end through its partner, so the links
        // must exist before the first fingerprint.
        notes.LinkNotes();
        // Flag and history are cleared last, after all building edits. Otherwise the tests could
        // not expect exactly one step after a command, nor an unmodified song after its undo.
        song.ClearModified();
        Session.ResetHistory();
    }

    TMidiTrackStream &Notes() { return *Session.Song().GetTrack(1); }

    TSongSession Session;
};

TEST_F(SongSessionEditors, EachCommandIsOneNamedStepThatUndoGivesBackExactly)
{
    struct TCase
    {
        const char *Caption;
        std::function<void()> Command;
        std::function<void()> Check; // what the command did
    };
    TSongSession &s = Session;
    TMidiData &song = s.Song();
    // 17 records: eight note-ons, eight note-offs and the end of track. The count is taken once
    // and holds for every case, as Build makes the same track each time.
    const int records = Notes().EventCount();
    // The lambdas look up record indices when they run, after the case's own Build. In the
    // signature calls false selects time and true key signatures, and bars count from 0: a time
    // signature in bar 3 lands at 768 + 288 = 1056. Doubling the resolution to 192 doubles every
    // tick, so key 61 moves from 96-176 to 192-352.
    const std::vector<TCase> cases = {
        {"Stretch Note", [&] { s.StretchNoteStart(1, NoteOn(Notes(), 61), 120); },
         [&] { EXPECT_EQ(NoteSpan(Notes(), 61), std::pair(120, 176)); }},
        // A start dragged past the end stops a tick before it.
        {"Stretch Note", [&] { s.StretchNoteStart(1, NoteOn(Notes(), 61), 500); },
         [&] { EXPECT_EQ(NoteSpan(Notes(), 61), std::pair(175, 176)); }},
        {"Delete Note", [&] { s.DeleteNote(1, NoteOn(Notes(), 62)); },
         [&] {
             EXPECT_EQ(NoteOn(Notes(), 62), -1);
             // The command names just the note-on; 17 - 2 = 15 records shows that the partner was
             // removed with it.
             EXPECT_EQ(Notes().EventCount(), records - 2) << "its note-off went too";
         }},
        // Off 60, on 61 and off 61; on 60 goes with its note-off.
        {"Delete Events", [&] { s.DeleteEvents(1, NoteOn(Notes(), 60) + 1, NoteOn(Notes(), 60) + 3); },
         [&] {
             EXPECT_EQ(NoteOn(Notes(), 60), -1);
             EXPECT_EQ(NoteOn(Notes(), 61), -1);
             EXPECT_EQ(Notes().EventCount(), records - 4);
         }},
        // The end of track stays whatever the range.
        {"Delete Events", [&] { s.DeleteEvents(1, 0, 1000); },
         [&] {
             // Fatal, because the next line reads record 0. The range to 1000 runs far past the 17
             // records and has to be cut to what the track holds.
             ASSERT_EQ(Notes().EventCount(), 1);
             EXPECT_EQ(Notes().GetEvent(0)->Data.Status, Midi::Meta);
         }},
        // Note-on of 63 to bar 1, beat 2, tick 10 as note 70: its note-off follows.
        {"Change Event",
         [&] {
             TSongSession::TEventEntry e;
             // Bar and beat count from 0, so this is tick 0 * 384 + 1 * 96 + 10 = 106. Key 63
             // started at 288 and lasted 80 ticks; its note-off must move to 186 and take key 70
             // too.
             e.Bar = 0, e.Beat = 1, e.Tick = 10, e.Status = 0x91, e.Data1 = 70, e.Data2 = 90;
             // Moving the event to an earlier tick changes its place among the records, so the
             // index returned has to be used from here on, not the one passed in.
             const int at = s.ChangeEvent(1, NoteOn(Notes(), 63), e);
             EXPECT_EQ(Notes().GetEvent(at)->Time, 106);
             EXPECT_EQ(Notes().GetEvent(at)->Data.Data1, 70);
         },
         [&] { EXPECT_EQ(NoteSpan(Notes(), 70), std::pair(106, 186)); }},
        {"Insert Event",
         [&] {
             TSongSession::TEventEntry e;
             // Beat and Tick keep their defaults, which puts the note at the start of bar 1, tick
             // 384. A single note-on is entered, and the command supplies the note-off at 384 + 96
             // = 480.
             e.Bar = 1, e.Status = 0x92, e.Data1 = 80, e.Data2 = 64;
             s.AddEvent(1, e);
         },
         [&] { EXPECT_EQ(NoteSpan(Notes(), 80), std::pair(384, 480)) << "a quarter note long"; }},
        {"Insert Event",
         [&] {
             TSongSession::TEventEntry e;
             // Entered without the closing F7, which the command has to append.
             e.Status = Midi::Sysex, e.Bytes = {0x43, 0x10};
             s.AddEvent(1, e);
         },
         [&] {
             const TTrackEvent *e = nullptr;
             for (int i = 0; i < Notes().EventCount(); ++i)
                 if (Notes().GetEvent(i)->Data.Status == Midi::Sysex)
                     e = Notes().GetEvent(i);
             // Stops before e is dereferenced if no such event was stored.
             ASSERT_NE(e, nullptr);
             const uint8_t *b = Notes().BlockData(e);
             EXPECT_EQ(std::vector<uint8_t>(b, b + e->DataLength), (std::vector<uint8_t>{0x43, 0x10, 0xF7}))
                 << "closed with F7";
         }},
        {"Time Signature", [&] { s.InsertSignature(false, 3, 6, 3); },
         [&] { EXPECT_EQ(MetaTimes(song, 0x58), (std::vector<int32_t>{0, 768, 768 + 288})); }},
        {"Key Signature", [&] { s.InsertSignature(true, 1, -2, 1); },
         [&] { EXPECT_EQ(MetaTimes(song, 0x59), (std::vector<int32_t>{384})); }},
        // The 3/4 of bar 3 moves to bar 2.
        {"Time Signature", [&] { s.ChangeSignature(false, 768, 1, 2, 2); },
         [&] { EXPECT_EQ(MetaTimes(song, 0x58), (std::vector<int32_t>{0, 384})); }},
        {"Delete Time Signature", [&] { s.RemoveSignature(false, 768); },
         [&] { EXPECT_EQ(MetaTimes(song, 0x58), (std::vector<int32_t>{0})); }},
        {"Resolution", [&] { s.SetResolution(192); },
         [&] { EXPECT_EQ(NoteSpan(Notes(), 61), std::pair(192, 352)); }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Caption);
        // A fresh song with an empty history for each case keeps the fixed ticks and the step
        // count of 1 valid, whatever the previous case left behind.
        Build();
        const std::vector<uint8_t> before = Fingerprint(song);
        c.Command();
        // Has to run before the undo, while the command's result is still in the song.
        c.Check();
        const std::vector<uint8_t> after = Fingerprint(song);
        // If the command had changed nothing, the comparison after undo would pass without proving
        // anything.
        ASSERT_NE(after, before);
        EXPECT_EQ(s.UndoSteps(), 1);
        EXPECT_EQ(s.UndoCaption(), c.Caption);
        EXPECT_TRUE(song.IsModified());
        ASSERT_TRUE(s.Undo());
        EXPECT_EQ(Fingerprint(song), before);
        // Undoing the one step returns to the state where the flag was cleared, so the flag must
        // drop again.
        EXPECT_FALSE(song.IsModified());
        ASSERT_TRUE(s.Redo());
        EXPECT_EQ(Fingerprint(song), after);
    }
}

TEST_F(SongSessionEditors, DeletingTheFirstBarsSignatureChangesNothing)
{
    const std::vector<uint8_t> before = Fingerprint(Session.Song());
    // Ignored without an exception, unlike the impossible bar below.
    Session.RemoveSignature(false, 0);
    EXPECT_EQ(Fingerprint(Session.Song()), before);
    EXPECT_FALSE(Session.CanUndo());
    // A bar the song does not have is refused.
    EXPECT_THROW(Session.InsertSignature(true, 1 << 30, 0, 0), ETrackEdit);
    // With at least 288 ticks to a bar, bar 1 << 30 would start far beyond what a 32-bit tick can
    // hold; the throw must come before any edit.
    EXPECT_EQ(Fingerprint(Session.Song()), before);
}

TEST_F(SongSessionEditors, AnEntryTheTrackCannotHoldIsRefusedWithItsMessage)
{
    using TEntry = TSongSession::TEventEntry;
    struct TCase
    {
        TEntry Entry;
        int Index; // the record changed; -1 for a new event
        const char *Message;
    };
    // Starts from a controller event on channel 2, so that a case sets just the fields it is
    // refused for.
    const auto entry = [](auto fill) {
        TEntry e;
        e.Status = 0xB1;
        fill(e);
        return e;
    };
    // These indices are taken once for all cases without a rebuild. That works because every entry
    // must be refused, leaving the records where they are: on61 is 2 and off61 is 3.
    const int on61 = NoteOn(Notes(), 61);
    const int off61 = Notes().EventIndex(Notes().Partner(Notes().GetEvent(on61)));
    // Entries count bars and beats from 0 but messages count them from 1: Bar 1 with Beat 4 is the
    // fifth beat of "bar 2". Ticks count from 0 in both, so 96 is the first one refused. Several
    // values lie just past their limit, such as a bend of 8192 or a beat unit of 7. The last case
    // tries to turn the end of track into a note-on.
    const std::vector<TCase> cases = {
        {entry([](TEntry &e) { e.Bar = 1, e.Beat = 4; }), -1,
         "Bar 2 has 4 beats: the beat must lie between 1 and 4."},
        {entry([](TEntry &e) { e.Bar = 2, e.Tick = 96; }), on61,
         "A beat of bar 3 has 96 ticks: the tick must lie between 0 and 95."},
        {entry([](TEntry &e) { e.Status = 0xE1, e.Bend = 8192; }), -1, "The pitch bend must lie between -8192 and 8191."},
        {entry([](TEntry &e) { e.Status = Midi::Sysex; }), -1, "A system exclusive event needs at least one byte."},
        {entry([](TEntry &e) { e.Status = Midi::Sysex, e.Bytes = {0x43, 0x80}; }), -1,
         "System exclusive data bytes must lie between 00 and 7F; only the last byte may be F7."},
        {entry([](TEntry &e) { e.Status = Midi::Meta, e.MetaType = 0x51, e.Bytes = {0, 0, 0}; }), -1,
         "A tempo change holds three bytes: microseconds per quarter note, above 0."},
        {entry([](TEntry &e) { e.Status = Midi::Meta, e.MetaType = 0x58, e.Bytes = {4, 7}; }), -1,
         "A time signature holds the beats of a bar (1 or more) and the beat unit as a power of two (0 to 6), then "
         "two optional bytes."},
        {entry([](TEntry &e) { e.Status = 0xF8; }), on61, "A system message F8 cannot be stored in a track."},
        {entry([](TEntry &e) { e.Status = 0x81, e.Data1 = 62; }), off61,
         "This note-off ends the note that starts at tick 96: it stays a note-off of note 61 on channel 2."},
        {entry([](TEntry &e) { e.Status = 0x81, e.Data1 = 61, e.Beat = 0; }), off61,
         "This note-off ends the note that starts at tick 96: it cannot come before it."},
        {entry([](TEntry &e) { e.Status = 0x91, e.Data1 = 61, e.Data2 = 100; }), Notes().EventCount() - 1,
         "A note-on needs its note-off: enter new notes in the note editor."},
    };
    const std::vector<uint8_t> before = Fingerprint(Session.Song());
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Message);
        try {
            if (c.Index < 0)
                Session.AddEvent(1, c.Entry);
            else
                Session.ChangeEvent(1, c.Index, c.Entry);
            // Reached when nothing was thrown. The failure is not fatal, so the checks below still
            // show whether the song was changed.
            ADD_FAILURE() << "not refused";
        } catch (const EQuarvel &error) {
            EXPECT_EQ(error.Message(), c.Message);
        }
        // Compared after every case, so a change is reported under the entry that caused it.
        EXPECT_EQ(Fingerprint(Session.Song()), before);
        EXPECT_FALSE(Session.CanUndo());
    }
}

// The mouse's group around a drag has no name of its own: the command inside
// names the step, even one that makes its edits through another command.
TEST_F(SongSessionEditors, ANamedCommandInsideAnUnnamedGroupNamesTheStep)
{
    const struct
    {
        const char *Caption;
        std::function<void()> Command;
    } cases[] = {
        {"Stretch Note", [this] { Session.StretchNote(1, NoteOn(Notes(), 60), 90); }},
        {"Stretch Note", [this] { Session.StretchNoteStart(1, NoteOn(Notes(), 60), 10); }},
        {"Step Entry", [this] { Session.StepNote(1, 700, 20, 1, 90, 100); }},
        {"Move Note", [this] { Session.MoveNote(1, NoteOn(Notes(), 60), 30, 50, 59); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Caption);
        {
            // The inner block matters: the group closes when drag is destroyed, and the caption is
            // read after that, from the finished step.
            TSongSession::TEditGroup drag(Session, {});
            c.Command();
        }
        EXPECT_EQ(Session.UndoCaption(), c.Caption);
        // Also resets the song for the next case, which expects key 60 back at its old place;
        // there is no rebuild in this loop.
        ASSERT_TRUE(Session.Undo());
    }
}

} // namespace
