// SPDX-License-Identifier: GPL-3.0-or-later
// The song session's commands and undo history: every edit scope becomes a
// step, undo and redo give back the song exactly (the saved file byte for
// byte), the song's modified state follows the history, the history keeps
// to its budget, groups make one step, and undo works while the song plays.
#include "engine/cmpSongSession.h"

#include "engine/cmpMidiInput.h"
#include "engine/cmpTrackOutputs.h"
#include "model/unitStreams.h"
#include "outputFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Index of the note-on of key in track.
int NoteOn(const TMidiTrackStream &track, int key)
{
    for (int i = 0; i < track.EventCount(); ++i)
        if ((track.GetEvent(i)->Data.Status & 0xF0) == 0x90 && track.GetEvent(i)->Data.Data1 == key)
            return i;
    return -1;
}

// The song as saved, then what saving leaves out but playing and editing
// use: each track's partner links, name record and attributes.
std::vector<uint8_t> Fingerprint(TMidiData &song)
{
    TMemoryStream stream;
    song.SaveToStream(stream);
    std::vector<uint8_t> bytes(stream.Memory(), stream.Memory() + stream.GetSize());
    for (int i = 0; i < song.TrackCount(); ++i) {
        const TMidiTrackStream &track = *song.GetTrack(i);
        const TRecordRun run = track.CopyRecords(0, track.EventCount());
        for (const TTrackEvent &e : run.Records)
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(uint8_t(e.PartnerLink >> shift));
        bytes.push_back(uint8_t(track.NameEventIndex() + 1));
        bytes.insert(bytes.end(), {track.Channel, track.Patch, track.Bank});
    }
    return bytes;
}

std::vector<uint8_t> Saved(TMidiData &song)
{
    TMemoryStream stream;
    song.SaveToStream(stream);
    return {stream.Memory(), stream.Memory() + stream.GetSize()};
}

// A session with a player but no routing, holding a control track with a
// tempo and `tracks` tracks of notes.
class SongSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Session.CreatePlayer();
        Build(3);
    }
    void Build(int tracks)
    {
        Session.NewSong();
        TMidiData &song = Session.Song();
        for (int i = 0; i <= tracks; ++i)
            song.AddTrack(i);
        const uint8_t tempo[3] = {0x07, 0xA1, 0x20};
        song.GetTrack(0)->InsertMetaEvent(0, Midi::MetaTempo, tempo, 3);
        for (int t = 1; t <= tracks; ++t)
            for (int q = 0; q < 8; ++q) {
                song.GetTrack(t)->InsertEvent(q * 96, TEventData(uint8_t(0x90 | t), uint8_t(60 + q), 100), 0);
                song.GetTrack(t)->InsertEvent(q * 96 + 80, TEventData(uint8_t(0x80 | t), uint8_t(60 + q), 0), 0);
            }
        for (int t = 0; t <= tracks; ++t)
            song.GetTrack(t)->LinkNotes();
        song.ClearModified();
        Session.ResetHistory();
    }

    TSongSession Session;
};

TEST_F(SongSession, ModifiedStateFollowsTheHistory)
{
    TMidiData &song = Session.Song();
    ASSERT_FALSE(song.IsModified());
    Session.InsertNote(1, 10, 20, 1, 70, 90);
    Session.KillTrack(2);
    EXPECT_TRUE(song.IsModified());
    EXPECT_EQ(Session.UndoCaption(), "Kill Track 2");
    ASSERT_TRUE(Session.Undo());
    EXPECT_EQ(Session.RedoCaption(), "Kill Track 2");
    EXPECT_TRUE(song.IsModified());
    ASSERT_TRUE(Session.Undo());
    EXPECT_FALSE(song.IsModified()) << "back at the saved state";
    EXPECT_FALSE(Session.CanUndo());
    ASSERT_TRUE(Session.Redo());
    EXPECT_TRUE(song.IsModified());

    // A save makes the state after the note the saved one.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("quarvel-session-" + std::to_string(::getpid()) + ".mid"))
                                 .string();
    Session.SaveSongAs(path);
    EXPECT_FALSE(song.IsModified());
    ASSERT_TRUE(Session.Undo());
    EXPECT_TRUE(song.IsModified());
    ASSERT_TRUE(Session.Redo());
    EXPECT_FALSE(song.IsModified());
    ASSERT_TRUE(Session.Redo());
    EXPECT_TRUE(song.IsModified());
    // A new step after undoing past the save: the saved state is gone for good.
    ASSERT_TRUE(Session.Undo());
    ASSERT_TRUE(Session.Undo());
    Session.EraseAll(3);
    ASSERT_TRUE(Session.Undo());
    EXPECT_TRUE(song.IsModified());
    std::filesystem::remove(path);
}

TEST_F(SongSession, AnEditScopeOfAnyCommandIsAStepAndOneThatChangesNothingIsNone)
{
    TMidiData &song = Session.Song();
    const std::vector<uint8_t> before = Fingerprint(song);
    Session.CopyRange(1, 0, 500);
    {
        TMidiPlayer::TSongEdit edit(Session.Player());
    }
    EXPECT_FALSE(Session.CanUndo());
    {
        // As a command another window adds would edit.
        TMidiPlayer::TSongEdit edit(Session.Player());
        song.GetTrack(2)->EraseRange(0, 200);
    }
    EXPECT_EQ(Session.UndoCaption(), TMidiPlayer::DefaultEditCaption);
    {
        TMidiPlayer::TSongEdit edit(Session.Player(), "Transpose");
        TMidiPlayer::TSongEdit inner(Session.Player(), "Inner");
        song.GetTrack(1)->ReplaceEvent(0, 0, TEventData(0x91, 72, 100), 0);
    }
    EXPECT_EQ(Session.UndoSteps(), 2);
    EXPECT_EQ(Session.UndoCaption(), "Transpose") << "the outermost scope names the step";
    Session.Undo();
    Session.Undo();
    EXPECT_EQ(Fingerprint(song), before);
}

TEST_F(SongSession, AGroupIsOneStepOverManyEditScopes)
{
    TMidiData &song = Session.Song();
    const std::vector<uint8_t> before = Fingerprint(song);
    {
        TSongSession::TEditGroup drag(Session, "Move Note");
        for (int x = 0; x < 5; ++x)
            Session.MoveNote(1, NoteOn(*song.GetTrack(1), x == 0 ? 60 : 49 + x), 10 * x, 10 * x + 50, uint8_t(50 + x));
        EXPECT_FALSE(Session.CanUndo()) << "nothing to undo while the group is open";
    }
    const std::vector<uint8_t> after = Fingerprint(song);
    EXPECT_EQ(Session.UndoSteps(), 1);
    EXPECT_EQ(Session.UndoCaption(), "Move Note");
    Session.PasteInsert(2, song.GetTrack(3)->ClipboardPayload(0, 400), 100);
    EXPECT_EQ(Session.UndoSteps(), 2);
    EXPECT_EQ(Session.UndoCaption(), "Paste Insert");
    Session.Undo();
    EXPECT_EQ(Fingerprint(song), after);
    Session.Undo();
    EXPECT_EQ(Fingerprint(song), before);
}

TEST_F(SongSession, TheHistoryKeepsToItsBudgetDroppingTheOldestFirst)
{
    const int events = Session.Song().GetTrack(1)->EventCount();
    Session.InsertNote(1, 1000, 5, 1, 40, 90);
    const size_t first = Session.UndoBytes();
    Session.InsertNote(1, 1100, 5, 1, 41, 90);
    // Room for three such steps, not four.
    Session.SetUndoBudget((Session.UndoBytes() - first) * 7 / 2);
    for (int i = 2; i < 10; ++i)
        Session.InsertNote(1, 1000 + 100 * i, 5, 1, uint8_t(40 + i), 90);
    EXPECT_EQ(Session.UndoSteps(), 3);
    EXPECT_TRUE(Session.Song().IsModified());
    while (Session.Undo()) {
    }
    // The oldest steps are gone: seven of the ten notes stay.
    const TMidiTrackStream &track = *Session.Song().GetTrack(1);
    EXPECT_EQ(track.EventCount(), events + 2 * 7);
    EXPECT_NE(NoteOn(track, 46), -1);
    EXPECT_EQ(NoteOn(track, 47), -1);
    EXPECT_TRUE(Session.Song().IsModified()) << "the saved state can no longer be reached";

    // The default keeps every step that fits in 64 MB.
    Session.SetUndoBudget(TSongSession::DefaultUndoBudget);
    Session.ResetHistory();
    for (int i = 0; i < 150; ++i)
        Session.InsertNote(2, 2000 + i, 5, 2, 60, 90);
    EXPECT_EQ(Session.UndoSteps(), 150);
    EXPECT_LT(Session.UndoBytes(), size_t(1) << 20);
}

// Steps of whole tracks: a few of them fill the budget, and the budget holds
// however few steps that leaves.
TEST_F(SongSession, TheBudgetHoldsHoweverLargeTheSteps)
{
    Build(1);
    TMidiTrackStream &track = *Session.Song().GetTrack(1);
    {
        TMidiPlayer::TSongEdit edit(Session.Player());
        for (int i = 0; i < 20000; ++i)
            track.InsertEvent(1000 + i * 10, TEventData(0xB1, 7, uint8_t(i % 128)), 0);
    }
    Session.ResetHistory();
    const std::vector<uint8_t> before = Fingerprint(Session.Song());
    Session.SlideTrack(1, 0, 0, 0, 0, 1, false);
    const size_t step = Session.UndoBytes();
    ASSERT_GT(step, size_t(20000) * TMidiTrackStream::RecordSize) << "a step of the whole track";
    const size_t budget = step * 5 / 2;
    Session.SetUndoBudget(budget);
    for (int i = 0; i < 9; ++i)
        Session.SlideTrack(1, 0, 0, 0, 0, 1, i % 2 == 1);
    EXPECT_LE(Session.UndoBytes(), budget);
    EXPECT_EQ(Session.UndoSteps(), 2);

    // One step larger than the budget is not kept.
    Session.SetUndoBudget(step / 2);
    EXPECT_EQ(Session.UndoSteps(), 0);
    Session.SlideTrack(1, 0, 0, 0, 0, 1, true);
    EXPECT_EQ(Session.UndoSteps(), 0);
    EXPECT_EQ(Session.UndoBytes(), 0u);
    EXPECT_NE(Fingerprint(Session.Song()), before);
    EXPECT_TRUE(Session.Song().IsModified());
}

// Transpose and velocity change only data bytes: their steps hold what
// changed, not the track, and give back the track exactly.
TEST_F(SongSession, EditsOfDataBytesKeepSmallStepsAndUndoExactly)
{
    Build(1);
    TMidiTrackStream &track = *Session.Song().GetTrack(1);
    {
        TMidiPlayer::TSongEdit edit(Session.Player());
        std::vector<TMidiTrackStream::TNewEvent> events;
        for (int i = 0; i < 10000; ++i) {
            const int32_t time = 1000 + i * 20;
            events.push_back({time, TEventData(0x91, uint8_t(30 + i % 60), uint8_t(1 + i % 120)), 0});
            events.push_back({time + 10, TEventData(0x81, uint8_t(30 + i % 60), 0), 0});
            events.push_back({time + 15, TEventData(0xB1, 7, uint8_t(i % 128)), 0});
        }
        track.InsertEvents(std::move(events));
    }
    Session.ResetHistory();
    const size_t trackBytes = size_t(track.EventCount()) * TMidiTrackStream::RecordSize;
    std::vector<std::vector<uint8_t>> states{Fingerprint(Session.Song())};
    const auto step = [&](const std::function<void()> &edit) {
        const size_t bytes = Session.UndoBytes();
        edit();
        EXPECT_LT(Session.UndoBytes() - bytes, trackBytes / 20) << Session.UndoCaption();
        states.push_back(Fingerprint(Session.Song()));
    };
    step([&] { Session.TransposeTrack(1, 0, 0, 1); });
    step([&] { Session.TransposeTrack(1, 2000, 90000, -7); });
    step([&] { Session.ChangeTrackVelocity(1, 0, 0, TVelocityChange::Scale, 70); });
    step([&] { Session.ChangeTrackVelocity(1, 0, 0, TVelocityChange::Add, 9); });
    ASSERT_EQ(Session.UndoSteps(), 4);
    for (int i = 4; i > 0; --i) {
        ASSERT_TRUE(Session.Undo());
        ASSERT_EQ(Fingerprint(Session.Song()), states[size_t(i - 1)]) << "undo to state " << i - 1;
    }
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(Session.Redo());
        ASSERT_EQ(Fingerprint(Session.Song()), states[size_t(i)]) << "redo to state " << i;
    }
}

TEST_F(SongSession, ANoteMovedInALargeTrackKeepsAStepOfAFewRecords)
{
    Build(1);
    TMidiData &song = Session.Song();
    TMidiTrackStream &track = *song.GetTrack(1);
    {
        TMidiPlayer::TSongEdit edit(Session.Player());
        for (int i = 0; i < 20000; ++i)
            track.InsertEvent(1000 + i * 10, TEventData(0xB1, 7, uint8_t(i % 128)), 0);
    }
    Session.ResetHistory();
    const int note = track.FindEvent(96 * 3, false);
    Session.MoveNote(1, note, 96 * 3 + 5, 96 * 3 + 60, 61);
    EXPECT_LT(Session.UndoBytes(), 2000u);
}

// Random sequences of the session's commands: after any of them and as many
// undos the song saves byte for byte as before, and redoing them all gives
// the bytes it had after.
TEST_F(SongSession, UndoAndRedoGiveBackTheSongExactlyAfterRandomEdits)
{
    std::mt19937 random(20251216);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    TMidiData &song = Session.Song();
    int sequences = 0;
    for (; sequences < 1000; ++sequences) {
        if (sequences % 50 == 0)
            Build(pick(1, 4));
        const std::vector<uint8_t> before = Fingerprint(song);
        const std::vector<uint8_t> savedBefore = Saved(song);
        const int steps = Session.UndoSteps();
        const int edits = pick(1, 6);
        std::vector<std::string> done;
        for (int e = 0; e < edits; ++e) {
            const int count = song.TrackCount();
            const int t = count > 1 ? pick(1, count - 1) : 0;
            TMidiTrackStream *track = song.GetTrack(t);
            const int events = track ? track->EventCount() : 0;
            const int32_t a = pick(0, 900), b = a + pick(0, 400);
            const int command = pick(0, 21);
            done.push_back(std::to_string(command));
            // A command refused part-way (a bad index, empty clipboard data)
            // is a step like any other: what it changed is undone.
            try {
            switch (command) {
            case 0:
                Session.InsertNote(t, a, pick(0, 100), uint8_t(pick(0, 15)), uint8_t(pick(0, 127)),
                                   uint8_t(pick(1, 127)));
                break;
            case 1:
            case 2: {
                const int i = events > 0 ? pick(0, events - 1) : -1;
                const TTrackEvent *on = track ? track->GetEvent(i) : nullptr;
                if (on && (on->Data.Status & 0xF0) == 0x90 && track->Partner(on)) {
                    if (command == 1)
                        Session.MoveNote(t, i, a, b, uint8_t(pick(0, 127)));
                    else
                        Session.StretchNote(t, i, b);
                }
                break;
            }
            case 3:
                if (events > 1)
                    Session.DeleteEvent(t, pick(0, events - 2));
                break;
            case 4:
                if (events > 1) {
                    const int i = pick(0, events - 2);
                    if (track->GetEvent(i)->Data.Status < 0xF0)
                        Session.ReplaceEvent(t, i, a, TEventData(uint8_t(0xB0 | pick(0, 15)), 10, 64), 0);
                }
                break;
            case 5:
                Session.CutRange(t, a, b);
                break;
            case 6:
                Session.DeleteRange(t, a, b);
                break;
            case 7:
                // Over the selection, as Edit, Paste does; the range pasted
                // over may be shorter or longer than the payload's.
                Session.CopyRange(t, a, b);
                if (track)
                    Session.PasteOver(t, song.GetTrack(pick(0, count - 1))->ClipboardPayload(a, b), pick(0, 800),
                                      pick(0, 1200));
                break;
            case 8:
                if (track)
                    Session.PasteInsert(t, song.GetTrack(pick(0, count - 1))->ClipboardPayload(a, b), pick(0, 800));
                break;
            case 9:
                Session.EraseAll(t);
                break;
            case 10:
                Session.KillTrack(pick(0, count - 1));
                break;
            case 11:
                Session.SetTrackProperties(pick(0, count + 1), "Track " + std::to_string(pick(0, 99)),
                                           uint8_t(pick(0, 15)), uint8_t(pick(0, 127)), 0);
                break;
            case 12:
                Session.SetResolution(std::array{96, 120, 480, 960}[size_t(pick(0, 3))]);
                break;
            case 13:
                if (count > 0)
                    Session.InsertTempo(a, uint32_t(pick(200000, 900000)));
                break;
            case 14:
                Session.InsertController(t, a, uint8_t(pick(0, 15)), uint8_t(pick(0, 127)), uint8_t(pick(0, 127)));
                break;
            case 15: {
                auto take = std::make_unique<TMidiTrackStream>();
                take->InitNewTrack();
                take->SetName("Take " + std::to_string(sequences));
                for (int n = pick(0, 4); n > 0; --n) {
                    const int32_t at = pick(0, 500);
                    take->InsertEvent(at, TEventData(0x90, uint8_t(pick(0, 127)), 100), 0);
                    take->InsertEvent(at + pick(1, 50), TEventData(0x80, uint8_t(pick(0, 127)), 0), 0);
                }
                take->LinkNotes();
                Session.FileTake(std::move(take), 0, true);
                break;
            }
            case 16:
                if (track)
                    Session.Edit("Sysex", [&] {
                        std::vector<uint8_t> bytes(size_t(pick(1, 20)));
                        for (uint8_t &byte : bytes)
                            byte = uint8_t(pick(0, 127));
                        TEventData data;
                        data.Status = Midi::Sysex;
                        data.DataBlock = track->NewDataBlock(bytes.data(), uint32_t(bytes.size()));
                        track->InsertEvent(a, data, uint32_t(bytes.size()));
                    });
                break;
            case 17: {
                TSongSession::TEditGroup group(Session, "Group");
                if (track)
                    Session.DeleteRange(t, a, b);
                Session.InsertNote(t, b, 10, 0, 64, 64);
                break;
            }
            case 18: {
                TQuantizeOptions options;
                options.Strength = pick(0, 100);
                options.Target = TQuantizeTarget(pick(0, 2));
                Session.QuantizeTrack(t, a, b, options);
                break;
            }
            case 19:
                Session.SlideTrack(t, a, b, pick(0, 1), pick(0, 3), pick(0, 50), pick(0, 1) == 1);
                break;
            case 20:
                Session.TransposeTrack(t, a, b, pick(-12, 12));
                break;
            case 21:
                Session.ChangeTrackVelocity(t, a, b, TVelocityChange(pick(0, 2)), pick(1, 150));
                break;
            }
            } catch (const EQuarvel &) {
                done.back() += "!";
            }
        }
        const std::vector<uint8_t> after = Fingerprint(song);
        const int made = Session.UndoSteps() - steps;
        ASSERT_LE(made, edits);
        std::string trail;
        for (const std::string &c : done)
            trail += c + " ";
        for (int i = 0; i < made; ++i)
            ASSERT_TRUE(Session.Undo());
        ASSERT_EQ(Saved(song), savedBefore) << "sequence " << sequences << ": " << trail;
        ASSERT_EQ(Fingerprint(song), before) << "sequence " << sequences << ": " << trail;
        for (int i = 0; i < made; ++i)
            ASSERT_TRUE(Session.Redo());
        ASSERT_EQ(Fingerprint(song), after) << "sequence " << sequences << ": " << trail;
    }
    EXPECT_EQ(sequences, 1000);
}

// A session at 480 ticks per quarter note and 500 ms per quarter, with the
// MIDI input: 250 ms are 240 ticks, 480 at 960 ticks per quarter.
class SongSessionResolution : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Session.CreatePlayer();
        Session.CreateInput();
        TMidiData &song = Session.Song();
        song.New();
        song.SetPPQN(480);
        song.AddTrack(0);
        song.AddTrack(1);
        const uint8_t tempo[3] = {0x07, 0xA1, 0x20};
        song.GetTrack(0)->InsertMetaEvent(0, Midi::MetaTempo, tempo, 3);
        song.GetTrack(1)->InsertEvent(0, TEventData(0x90, 60, 100), 0);
        song.GetTrack(1)->InsertEvent(40 * 480, TEventData(0x80, 60, 0), 0);
        song.GetTrack(1)->LinkNotes();
        song.ClearModified();
        Session.ResetHistory();
    }
    // Note n of a take, played n * 250 ms after the recording began.
    void Play(int n)
    {
        Session.Input().HandleShort(uint32_t(0x90 | (60 + n % 24) << 8 | 100 << 16), uint32_t(n * 250));
    }
    // The ticks of the take's note-ons.
    static std::vector<int32_t> NoteTicks(const TMidiTrackStream &take)
    {
        std::vector<int32_t> ticks;
        for (int i = 0; i < take.EventCount(); ++i)
            if ((take.GetEvent(i)->Data.Status & 0xF0) == 0x90)
                ticks.push_back(take.GetEvent(i)->Time);
        return ticks;
    }
    static std::vector<int32_t> Every(int32_t step, int count)
    {
        std::vector<int32_t> ticks;
        for (int n = 0; n < count; ++n)
            ticks.push_back(n * step);
        return ticks;
    }

    TSongSession Session;
};

// The take being recorded is counted in the song's ticks like everything
// else: a change of the resolution during the take, or its undo, takes the
// notes played so far along, and later notes land in the new ticks.
TEST_F(SongSessionResolution, ATakeRecordedAcrossAResolutionChangeKeepsItsTiming)
{
    TMidiInput &input = Session.Input();
    input.SetRecordStartTime(0);
    input.SetRecording(true, &Session.Song());
    for (int n = 0; n < 12; ++n)
        Play(n);
    Session.SetResolution(960);
    for (int n = 12; n < 24; ++n)
        Play(n);
    input.SetRecording(false, nullptr);
    ASSERT_EQ(input.TakeCount(), 1);
    EXPECT_EQ(NoteTicks(*input.Takes(0)), Every(480, 24)) << "250 ms apart at 960 ticks per quarter";

    input.SetRecording(true, &Session.Song());
    for (int n = 0; n < 12; ++n)
        Play(n);
    ASSERT_TRUE(Session.Undo()); // back to 480
    ASSERT_EQ(Session.Song().PPQN(), 480);
    for (int n = 12; n < 24; ++n)
        Play(n);
    ASSERT_TRUE(Session.Redo()); // and 960 again
    input.SetRecording(false, nullptr);
    ASSERT_EQ(input.TakeCount(), 2);
    EXPECT_EQ(NoteTicks(*input.Takes(0)), Every(480, 24));
    EXPECT_EQ(NoteTicks(*input.Takes(1)), Every(480, 24));
}

// Undo and redo of a resolution change move the play position with the
// music, as the change itself does: the same place, in the other ticks.
TEST_F(SongSessionResolution, UndoAndRedoOfAResolutionChangeKeepThePlayPosition)
{
    TMidiPlayer &player = Session.Player();
    player.SetBarBeatTick(2, 2, 0); // 10 quarters, 5 s in
    ASSERT_EQ(player.Position(), 4800);
    ASSERT_EQ(player.Time(), 5000);
    Session.SetResolution(960);
    EXPECT_EQ(player.Position(), 9600);
    EXPECT_EQ(player.Time(), 5000);
    ASSERT_TRUE(Session.Undo());
    EXPECT_EQ(player.Position(), 4800);
    EXPECT_EQ(player.Time(), 5000);
    ASSERT_TRUE(Session.Redo());
    EXPECT_EQ(player.Position(), 9600);
    EXPECT_EQ(player.Time(), 5000);
}

// The main window takes the player down before the input (the player plays
// the input's takes); the input still sends under the player's lock, in its
// destructor too. A ThreadSanitizer build shows a lock of freed memory.
TEST(SongSessionShutDown, TheInputOutlivesThePlayerWhoseLockItSendsUnder)
{
    TSongSession session;
    session.CreatePlayer();
    session.CreateInput();
    session.PlayerHolder().reset();
    session.Input().SetChannelOverride(3); // under the send lock
    EXPECT_EQ(session.Input().ChannelOverride(), 3);
    session.ShutDown();
    EXPECT_EQ(session.InputHolder(), nullptr);
}

// ------------------------------------------------------------ while playing

std::atomic<int64_t> NowUs{0};
int64_t TestClock() { return NowUs.load(); }

class SongSessionPlaying : public VirtualOutputTest
{
protected:
    void TearDown() override
    {
        Session.ShutDown();
        VirtualOutputTest::TearDown();
    }
    // Runs the passes due up to untilUs after the start, watching the keys.
    void PlayUntil(int64_t untilUs)
    {
        TMidiPlayer &player = Session.Player();
        for (int guard = 0; player.State() != TMidiPlayer::psStopped; ++guard) {
            ASSERT_LT(guard, 1000000);
            const int64_t wake = std::min(player.NextWakeUs(), LastPassUs + 4000);
            if (wake - StartUs > untilUs)
                return;
            NowUs = std::max(NowUs.load(), wake);
            LastPassUs = NowUs;
            player.TimerWork();
            Drain();
            if (player.Iterator().Finished() && !Checked) {
                Checked = true;
                SoundingAtEnd = Sounding();
            }
            Queue.ProcessPending();
        }
    }
    void Drain()
    {
        for (const TVirtualMidiEvent &event : Midi->Received(0)) {
            if (event.Kind != TVirtualMidiEvent::Short)
                continue;
            const uint32_t m = event.Message;
            const int kind = m & 0xF0, key = (m & 0x0F) * 128 + ((m >> 8) & 0x7F);
            if (kind == 0x90 && ((m >> 16) & 0x7F) > 0) {
                StruckWhileSounding += Down[key] > 0;
                ++Down[key];
                ++Struck[key];
            } else if ((kind == 0x80 || kind == 0x90) && Down[key] > 0) {
                --Down[key];
            }
        }
        Midi->ClearAll();
    }
    int Sounding() const
    {
        int count = 0;
        for (const auto &[key, down] : Down)
            count += down;
        return count;
    }

    TSongSession Session;
    TUiQueue Queue;
    int64_t StartUs = 0, LastPassUs = 0;
    std::map<int, int> Down, Struck;
    int StruckWhileSounding = 0;
    int SoundingAtEnd = -1;
    bool Checked = false;
};

// Track 1 plays a long note and short ones; the kill while its long note
// sounds releases it, the undo brings the track back and playback goes on
// with it from the play position: nothing played twice, nothing left sounding.
TEST_F(SongSessionPlaying, UndoOfAKillWhilePlayingResumesTheTrackCleanly)
{
    Session.CreatePlayer();
    TMidiData &song = Session.Song();
    song.New();
    song.SetPPQN(480);
    song.AddTrack(0);
    song.AddTrack(1);
    song.AddTrack(2);
    const uint8_t tempo[3] = {0x07, 0xA1, 0x20}; // 500,000 us per quarter
    song.GetTrack(0)->InsertMetaEvent(0, Midi::MetaTempo, tempo, 3);
    for (int t = 1; t <= 2; ++t) {
        TMidiTrackStream &track = *song.GetTrack(t);
        track.InsertEvent(0, TEventData(uint8_t(0x90 | t), 40, 100), 0);
        track.InsertEvent(3000, TEventData(uint8_t(0x80 | t), 40, 0), 0);
        for (int q = 0; q < 8; ++q) {
            track.InsertEvent(q * 480, TEventData(uint8_t(0x90 | t), uint8_t(60 + q), 100), 0);
            track.InsertEvent(q * 480 + 200, TEventData(uint8_t(0x80 | t), uint8_t(60 + q), 0), 0);
        }
        track.LinkNotes();
    }
    Session.ResetHistory();
    const std::vector<uint8_t> before = Saved(song);

    TMidiPlayer &player = Session.Player();
    player.SetClock(&TestClock);
    player.SetTimerResolution(1000000);
    player.SetPostToUi(Queue.Poster());
    Session.TrackOutputs().SetActive(true);
    NowUs = 1000000;
    Midi->ClearAll();
    StartUs = LastPassUs = NowUs;
    player.SetPlay(true);
    Drain();

    PlayUntil(1100000); // into the third quarter; the long notes sound
    ASSERT_EQ(Down[1 * 128 + 40], 1);
    Session.KillTrack(1);
    Drain();
    EXPECT_EQ(Down[1 * 128 + 40], 0) << "the killed track's notes are released";
    PlayUntil(1600000);
    ASSERT_TRUE(Session.Undo());
    Drain();
    EXPECT_EQ(Saved(song), before);
    EXPECT_EQ(Session.TrackOutputs().Items(1)->Track(), song.GetTrack(1)) << "the track is routed again";
    PlayUntil(10000000);
    EXPECT_EQ(SoundingAtEnd, 0) << "nothing is left sounding";
    EXPECT_EQ(StruckWhileSounding, 0);
    // Track 1's notes after the undo play once each; those of the killed
    // stretch (quarters 2 and 3) do not come again.
    EXPECT_EQ(Struck[1 * 128 + 60], 1);
    EXPECT_EQ(Struck[1 * 128 + 62], 1) << "struck before the kill, not again";
    EXPECT_EQ(Struck[1 * 128 + 63], 0) << "due while the track was killed";
    EXPECT_EQ(Struck[1 * 128 + 67], 1) << "after the undo the track plays on";
    EXPECT_EQ(Struck[2 * 128 + 67], 1);
    EXPECT_EQ(Struck[1 * 128 + 40], 1);
}

// Undo and redo of a resolution change while the song plays go on from
// the place the song had reached, as the change itself does.
TEST_F(SongSessionPlaying, UndoOfAResolutionChangeWhilePlayingGoesOnFromTheSamePlace)
{
    Session.CreatePlayer();
    TMidiData &song = Session.Song();
    song.New();
    song.SetPPQN(480);
    song.AddTrack(0);
    song.AddTrack(1);
    const uint8_t tempo[3] = {0x07, 0xA1, 0x20}; // 500,000 us per quarter
    song.GetTrack(0)->InsertMetaEvent(0, Midi::MetaTempo, tempo, 3);
    TMidiTrackStream &track = *song.GetTrack(1);
    for (int q = 0; q < 40; ++q) {
        track.InsertEvent(q * 480, TEventData(0x91, uint8_t(30 + q), 100), 0);
        track.InsertEvent(q * 480 + 200, TEventData(0x81, uint8_t(30 + q), 0), 0);
    }
    track.LinkNotes();
    Session.ResetHistory();

    TMidiPlayer &player = Session.Player();
    player.SetClock(&TestClock);
    player.SetTimerResolution(1000000);
    player.SetPostToUi(Queue.Poster());
    Session.TrackOutputs().SetActive(true);
    NowUs = 1000000;
    Midi->ClearAll();
    StartUs = LastPassUs = NowUs;
    player.SetPlay(true);
    Drain();

    PlayUntil(2100000);
    Session.SetResolution(960);
    PlayUntil(3100000);
    const int32_t beforeUndo = player.Time();
    ASSERT_TRUE(Session.Undo());
    EXPECT_NEAR(player.Time(), beforeUndo, 5) << "the undo does not move the song on";
    PlayUntil(4100000);
    ASSERT_TRUE(Session.Redo());
    EXPECT_NEAR(player.Time(), 4100, 10);
    PlayUntil(5100000);
    // Each quarter's note once, none of the later ones early.
    for (int q = 0; q <= 9; ++q)
        EXPECT_EQ(Struck[1 * 128 + 30 + q], 1) << "quarter " << q;
    for (int q = 11; q < 40; ++q)
        EXPECT_EQ(Struck[1 * 128 + 30 + q], 0) << "quarter " << q;
}

} // namespace
