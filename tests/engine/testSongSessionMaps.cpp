// SPDX-License-Identifier: GPL-3.0-or-later
// The session's commands for the tempo and controller maps: each changes
// only the value of the event it names (or inserts, or deletes it), is one
// step named after it that Undo takes back, and refuses an event of another
// kind without changing the song.
#include "engine/cmpSongSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Control track: tempo 500000 at 0. Track 1 (channel 2): volume 100 at 0,
// a pitch bend of +4096 at 96, a note at 192.
class SessionMaps : public ::testing::Test
{
public: // the cases below reach the session through the fixture
    // SetUp runs before each case. The player is created once, while Build is kept apart so that a
    // case can start its song again in the same session.
    void SetUp() override
    {
        Session.CreatePlayer();
        Build();
    }
    // The events go straight into the track streams and not through the session's commands, so the
    // end of Build sets the starting state by hand.
    void Build()
    {
        Session.NewSong();
        TMidiData &song = Session.Song();
        song.AddTrack(0);
        song.AddTrack(1);
        // The tempo as three bytes, highest first: 0x07A120 is 500000 microseconds per quarter.
        const uint8_t tempo[3] = {0x07, 0xA1, 0x20};
        song.GetTrack(0)->InsertMetaEvent(0, Midi::MetaTempo, tempo, 3);
        TMidiTrackStream &track = *song.GetTrack(1);
        track.InsertEvent(0, TEventData(0xB2, 7, 100), 0);
        track.InsertEvent(96, TEventData(0xE2, 0x00, 0x60), 0); // 0x60 << 7 = 12288 = 8192 + 4096
        track.InsertEvent(192, TEventData(0x92, 60, 90), 0);
        track.InsertEvent(200, TEventData(0x82, 60, 0), 0);
        // The note-on at 192 and its note-off at 200 were inserted as separate events, so they are
        // paired here once both exist.
        track.LinkNotes();
        // With the modified mark and the history cleared last, one command should give exactly one
        // undo step, and undoing it should give an unmodified song.
        song.ClearModified();
        Session.ResetHistory();
    }

    // Time, status, data bytes (a tempo as its microseconds) of every event of track.
    std::vector<std::vector<int>> Events(int t) const
    {
        // Other meta events and system messages are left out, so the lists compare just tempos and
        // channel events. 0x51 takes the place of the status for a tempo, whose three data bytes
        // follow the type byte in the block.
        std::vector<std::vector<int>> events;
        const TMidiTrackStream &track = *Session.Song().GetTrack(t);
        for (int i = 0; i < track.EventCount(); ++i) {
            const TTrackEvent &e = *track.GetEvent(i);
            const uint8_t *block = e.Data.Status == Midi::Meta ? track.BlockData(&e) : nullptr;
            if (block && block[0] == Midi::MetaTempo)
                events.push_back({e.Time, 0x51, block[1] << 16 | block[2] << 8 | block[3]});
            else if (e.Data.Status < 0xF0)
                events.push_back({e.Time, e.Data.Status, e.Data.Data1, e.Data.Data2});
        }
        return events;
    }
    // The status is compared whole, channel included: 0xB2 finds a controller on channel index 2
    // and not one on another channel. The first match wins, and -1 means none.
    int Index(int t, uint8_t status) const
    {
        const TMidiTrackStream &track = *Session.Song().GetTrack(t);
        for (int i = 0; i < track.EventCount(); ++i)
            if (track.GetEvent(i)->Data.Status == status)
                return i;
        return -1;
    }
    // Looks for the first tempo in the control track by the type byte that opens a meta event's
    // block; -1 means there is none.
    int TempoIndex() const
    {
        const TMidiTrackStream &track = *Session.Song().GetTrack(0);
        for (int i = 0; i < track.EventCount(); ++i) {
            const TTrackEvent &e = *track.GetEvent(i);
            if (e.Data.Status == Midi::Meta && track.BlockData(&e)[0] == Midi::MetaTempo)
                return i;
        }
        return -1;
    }

    TSongSession Session;
};

using TEvents = std::vector<std::vector<int>>;

} // namespace

TEST_F(SessionMaps, EachCommandIsOneNamedStepThatUndoTakesBack)
{
    struct TCase
    {
        std::string Caption;
        std::function<void(SessionMaps &)> Run;
        int Track;
        TEvents After;
    };
    // Taken before a command has run, in time order: 0 is the volume, 1 the bend, 2 the note-on, 3
    // the note-off. The expected lists below are put together from these rows.
    const TEvents track1 = Events(1);
    // Each command finds its event by kind when it runs, not by a fixed index. The inserted bend
    // of -1 is 8192 - 1 = 8191, which is 0x3F << 7 | 0x7F, hence the data bytes 0x7F, 0x3F.
    const std::vector<TCase> cases = {
        {"Change Tempo", [](SessionMaps &f) { f.Session.ChangeTempo(f.TempoIndex(), 400000); }, 0,
         {{0, 0x51, 400000}}},
        {"Insert Tempo", [](SessionMaps &f) { f.Session.InsertTempo(384, 600000); }, 0,
         {{0, 0x51, 500000}, {384, 0x51, 600000}}},
        {"Delete Tempo", [](SessionMaps &f) { f.Session.DeleteTempo(f.TempoIndex()); }, 0, {}},
        {"Change Controller", [](SessionMaps &f) { f.Session.ChangeController(1, f.Index(1, 0xB2), 33); }, 1,
         {{0, 0xB2, 7, 33}, track1[1], track1[2], track1[3]}},
        {"Delete Controller", [](SessionMaps &f) { f.Session.DeleteController(1, f.Index(1, 0xB2)); }, 1,
         {track1[1], track1[2], track1[3]}},
        // -8192 is 0x00 0x00, 8191 is 0x7F 0x7F, 0 is 0x00 0x40; beyond the range clamps.
        {"Change Pitch Bend", [](SessionMaps &f) { f.Session.ChangePitchBend(1, f.Index(1, 0xE2), -8192); }, 1,
         {track1[0], {96, 0xE2, 0x00, 0x00}, track1[2], track1[3]}},
        {"Change Pitch Bend", [](SessionMaps &f) { f.Session.ChangePitchBend(1, f.Index(1, 0xE2), 9000); }, 1,
         {track1[0], {96, 0xE2, 0x7F, 0x7F}, track1[2], track1[3]}},
        {"Insert Pitch Bend", [](SessionMaps &f) { f.Session.InsertPitchBend(1, 48, 2, -1); }, 1,
         {track1[0], {48, 0xE2, 0x7F, 0x3F}, track1[1], track1[2], track1[3]}},
        {"Delete Pitch Bend", [](SessionMaps &f) { f.Session.DeletePitchBend(1, f.Index(1, 0xE2)); }, 1,
         {track1[0], track1[2], track1[3]}},
    };
    ASSERT_EQ(track1.size(), 4u);
    for (const TCase &c : cases) {
        const TEvents before = Events(c.Track);
        ASSERT_NO_THROW(c.Run(*this)) << c.Caption;
        EXPECT_EQ(Events(c.Track), c.After) << c.Caption;
        EXPECT_EQ(Session.UndoCaption(), c.Caption);
        EXPECT_EQ(Session.UndoSteps(), 1) << c.Caption;
        ASSERT_TRUE(Session.Undo());
        EXPECT_EQ(Events(c.Track), before) << c.Caption;
        EXPECT_FALSE(Session.Song().IsModified()) << c.Caption;
        // The next case needs the original song and an empty history again, since its expected
        // list and its single undo step are counted from there.
        Build();
    }
}

TEST_F(SessionMaps, AnEventOfAnotherKindIsRefused)
{
    const TEvents control = Events(0), track1 = Events(1);
    // These are valid indexes of real events, so the first four refusals below come from the kind
    // of event and not from a bad index.
    const int note = Index(1, 0x92);
    const int bend = Index(1, 0xE2);
    const int volume = Index(1, 0xB2);
    EXPECT_THROW(Session.ChangeController(1, bend, 1), EQuarvel);
    EXPECT_THROW(Session.DeleteController(1, note), EQuarvel);
    EXPECT_THROW(Session.ChangePitchBend(1, volume, 1), EQuarvel);
    EXPECT_THROW(Session.DeletePitchBend(1, note), EQuarvel);
    // The tempo commands are tried with indexes outside the track, past its end and below zero.
    EXPECT_THROW(Session.ChangeTempo(99, 400000), EQuarvel);
    EXPECT_THROW(Session.DeleteTempo(-1), EQuarvel);
    // A refusal must come before anything is written: both tracks read as before, and no step is
    // left for Undo.
    EXPECT_EQ(Events(0), control);
    EXPECT_EQ(Events(1), track1);
    EXPECT_FALSE(Session.CanUndo());
}
