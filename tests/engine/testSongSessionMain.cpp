// SPDX-License-Identifier: GPL-3.0-or-later
// The session's commands for the main window: the Track menu's edits and
// step entry are one step each, named after the command, which undo takes
// back exactly and redo makes again; a refused edit changes nothing and
// leaves no step.
#include "engine/cmpSongSession.h"

#include "model/unitStreams.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Saved(TMidiData &song)
{
    TMemoryStream stream;
    song.SaveToStream(stream);
    // Compares what would be written to a file; the partner links are not part of it.
    return {stream.Memory(), stream.Memory() + stream.GetSize()};
}

// 96 ticks per quarter; track 1 holds four notes off the grid, keys 60 to
// 63, velocities 40 to 100.
class SongSessionMain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Session.CreatePlayer();
        TMidiData &song = Session.Song();
        song.SetPPQN(96);
        song.AddTrack(0);
        song.AddTrack(1);
        for (int i = 0; i < 4; ++i) {
            // Notes start at 5, 106, 207 and 308 and last 30 ticks. No start or end is a multiple
            // of 96, so quantizing has something to move, and the notes do not overlap.
            const int32_t start = 5 + 101 * i;
            song.GetTrack(1)->InsertEvent(start, TEventData(0x90, uint8_t(60 + i), uint8_t(40 + 20 * i)), 0);
            song.GetTrack(1)->InsertEvent(start + 30, TEventData(0x80, uint8_t(60 + i), 0), 0);
        }
        song.GetTrack(1)->LinkNotes();
        // Building the notes must not count as a change or an undo step, since the tests check
        // both from here.
        song.ClearModified();
        Session.ResetHistory();
    }

    TSongSession Session;
};

} // namespace

TEST_F(SongSessionMain, EachCommandIsOneNamedStepThatUndoTakesBackExactly)
{
    TQuantizeOptions quantize;
    // Ends are moved as well as starts; the other options keep their defaults.
    quantize.Target = TQuantizeTarget::NoteStartsAndEnds;
    // The range 0, 0 passed to Quantize and Transpose must still reach notes, or the check below
    // that the song changed would fail.
    const struct
    {
        std::string Caption;
        std::function<void(TSongSession &)> Command;
    } cases[] = {
        {"Quantize", [&](TSongSession &s) { s.QuantizeTrack(1, 0, 0, quantize); }},
        {"Slide", [](TSongSession &s) { s.SlideTrack(1, 100, 400, 0, 1, 7, false); }},
        {"Transpose", [](TSongSession &s) { s.TransposeTrack(1, 0, 0, -5); }},
        {"Velocity", [](TSongSession &s) { s.ChangeTrackVelocity(1, 0, 200, TVelocityChange::Scale, 150); }},
        {"Step Entry", [](TSongSession &s) { s.StepNote(1, 250, 48, 3, 70, 90); }},
    };
    TMidiData &song = Session.Song();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Caption);
        const std::vector<uint8_t> before = Saved(song);
        // Counted relative to the steps already there, so the check does not depend on an empty
        // history.
        const int steps = Session.UndoSteps();
        c.Command(Session);
        const std::vector<uint8_t> after = Saved(song);
        EXPECT_NE(after, before);
        EXPECT_EQ(Session.UndoSteps(), steps + 1);
        EXPECT_EQ(Session.UndoCaption(), c.Caption);
        EXPECT_TRUE(song.IsModified());
        ASSERT_TRUE(Session.Undo());
        EXPECT_EQ(Saved(song), before);
        EXPECT_FALSE(song.IsModified());
        // The caption has to move with the step from the undo side to the redo side.
        EXPECT_EQ(Session.RedoCaption(), c.Caption);
        ASSERT_TRUE(Session.Redo());
        EXPECT_EQ(Saved(song), after);
        // The redo put the change back, so a second undo is needed for the next case to start from
        // the same unmodified song.
        ASSERT_TRUE(Session.Undo());
    }
}

TEST_F(SongSessionMain, ARefusedEditChangesNothingAndLeavesNoStep)
{
    TMidiData &song = Session.Song();
    const std::vector<uint8_t> before = Saved(song);
    // 60 + 100 = 160 is above 127, the highest MIDI key, as it is for the other three notes.
    EXPECT_THROW(Session.TransposeTrack(1, 0, 0, 100), ETrackEdit);
    EXPECT_THROW(Session.SlideTrack(1, 100, 400, 0, 0, 200, true), ETrackEdit);
    // One comparison covers both refusals, since neither may leave a partial edit.
    EXPECT_EQ(Saved(song), before);
    EXPECT_FALSE(Session.CanUndo());
    EXPECT_FALSE(song.IsModified());
}
