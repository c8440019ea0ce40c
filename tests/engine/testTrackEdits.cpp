// SPDX-License-Identifier: GPL-3.0-or-later
// The Track menu's edits of a track's events: Quantize onto the grid of the
// song's bars, Slide, Transpose and Velocity, over a range or a whole track.
#include "engine/cmpMidiPosition.h"
#include "engine/unitBarPlaces.h"
#include "engine/unitGrid.h"
#include "engine/unitTrackEdits.h"
#include "songFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TNote
{
    int32_t On;
    int32_t Off;
    bool operator==(const TNote &) const = default;
};

void PrintTo(const TNote &note, std::ostream *out) { *out << note.On << "-" << note.Off; }

enum class TMap { FourFour, ThreeFour, SixEight, FourThenThree, ThreeInsideFirstBar };

// A song at 480 ticks per quarter: track 0 holds the map (with tempo
// changes along the way, which the grid does not follow), track 1 the notes.
struct TEditSong : TTestSong
{
    explicit TEditSong(TMap map = TMap::FourFour)
        : TTestSong(480, 2)
    {
        Tempo(0, 500000);
        Tempo(700, 400000);
        Tempo(2500, 650000);
        switch (map) {
        case TMap::FourFour:
            Signature(0, 4, 2);
            break;
        case TMap::ThreeFour:
            Signature(0, 3, 2);
            break;
        case TMap::SixEight:
            Signature(0, 6, 3);
            break;
        case TMap::FourThenThree:
            Signature(0, 4, 2);
            Signature(1920, 3, 2);
            break;
        case TMap::ThreeInsideFirstBar:
            Signature(0, 4, 2);
            Signature(1000, 3, 2);
            break;
        }
    }
    TMidiTrackStream &Notes() { return Track(1); }
    void Note(int32_t on, int32_t off, uint8_t key = 60, uint8_t velocity = 100)
    {
        Short(1, on, 0x90, key, velocity);
        Short(1, off, 0x80, key, 0);
        Notes().LinkNotes();
    }
    // The track's notes as on-off pairs, in the order of their note-ons.
    std::vector<TNote> NoteList()
    {
        std::vector<TNote> notes;
        for (int i = 0; i < Notes().EventCount(); ++i) {
            const TTrackEvent *e = Notes().GetEvent(i);
            if (e->Data.Status < 0xF0 && Midi::IsNoteOn(e->Data)) {
                const TTrackEvent *off = Notes().Partner(e);
                notes.push_back({e->Time, off ? off->Time : -1});
            }
        }
        return notes;
    }
    bool InTimeOrder()
    {
        for (int i = 1; i < Notes().EventCount(); ++i)
            if (Notes().GetEvent(i)->Time < Notes().GetEvent(i - 1)->Time)
                return false;
        return true;
    }
};

} // namespace

TEST(Grid, CaptionsAndStepsOfEveryChoice)
{
    const std::vector<std::string> captions = {"Off", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/8 Triplet",
                                               "1/16 Triplet"};
    const std::vector<int32_t> steps = {0, 1920, 960, 480, 240, 120, 60, 160, 80};
    for (int i = 0; i < GridKindCount; ++i) {
        EXPECT_EQ(GridCaption(GridKindAt(i)), captions[size_t(i)]);
        EXPECT_EQ(GridStepTicks(GridKindAt(i), 480), steps[size_t(i)]);
    }
    // The editors store the index: one out of range gives the default grid.
    EXPECT_EQ(GridKindAt(42), TGridKind::Sixteenth);
    EXPECT_EQ(GridKindAt(-1), TGridKind::Sixteenth);
    EXPECT_EQ(GridNoteLength(TGridKind::Off, 480), 480);
    EXPECT_EQ(GridNoteLength(TGridKind::Eighth, 480), 240);
    EXPECT_EQ(GridNoteLength(TGridKind::ThirtySecond, 4), 1);
}

TEST(Grid, LinesAreCountedFromTheStartOfEachBar)
{
    struct TCase
    {
        TMap Map;
        TGridKind Grid;
        int64_t Tick;
        int64_t Line;
    };
    const TCase cases[] = {
        {TMap::FourFour, TGridKind::Half, 1250, 960},
        {TMap::ThreeFour, TGridKind::Half, 1250, 1440},   // a 3/4 bar has no line at 1920
        {TMap::SixEight, TGridKind::Half, 1250, 1440},
        {TMap::FourThenThree, TGridKind::Whole, 3000, 3360},
        {TMap::ThreeInsideFirstBar, TGridKind::Quarter, 990, 1000}, // the cut-short bar ends at the change
        {TMap::ThreeInsideFirstBar, TGridKind::Quarter, 1470, 1480},
        {TMap::FourFour, TGridKind::Off, 1234, 1234},
        {TMap::FourFour, TGridKind::EighthTriplet, 170, 160},
        {TMap::FourFour, TGridKind::Sixteenth, 60, 120},  // halfway goes to the later line
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::to_string(int(c.Map)) + " " + GridCaption(c.Grid) + " " + std::to_string(c.Tick));
        TEditSong song(c.Map);
        EXPECT_EQ(TBarMap(&song.Data).NearestLine(c.Tick, c.Grid), c.Line);
    }
}

TEST(Grid, SnapToGridPutsTheTickOnTheNearestLineOfItsBar)
{
    // Bars 0-1 in 4/4, bar 2 in 3/4 from 3840 (1440 ticks), then 6/8 from
    // 5280 (1440 ticks a bar); the tempo changes move no line.
    TEditSong song;
    song.Signature(3840, 3, 2);
    song.Signature(5280, 6, 3);
    struct TCase
    {
        TGridKind Grid;
        int32_t Tick;
        int32_t Snapped;
    };
    const TCase cases[] = {
        {TGridKind::Off, 725, 725},
        {TGridKind::Sixteenth, 725, 720},
        {TGridKind::Sixteenth, 715, 720},
        {TGridKind::Sixteenth, 180, 240}, // halfway goes to the later line
        {TGridKind::ThirtySecond, 985, 960},
        {TGridKind::SixteenthTriplet, 100, 80},
        {TGridKind::Whole, 1000, 1920},
        {TGridKind::Whole, 900, 0},
        // The 3/4 bar's half-note lines are 3840, 4800 and the next bar's
        // start 5280, nearer than the next half note would be.
        {TGridKind::Half, 5100, 5280},
        {TGridKind::Half, 4600, 4800},
        // 6/8 bars from 5280: quarter lines at 5760, 6240 and 6720.
        {TGridKind::Quarter, 6700, 6720},
        {TGridKind::Quarter, 6200, 6240},
        {TGridKind::Whole, 6300, 6720},
        {TGridKind::Quarter, -5, -5},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(GridCaption(c.Grid)) + " " + std::to_string(c.Tick));
        EXPECT_EQ(SnapToGrid(&song.Data, c.Grid, c.Tick), c.Snapped);
    }
    EXPECT_EQ(SnapToGrid(nullptr, TGridKind::Quarter, 700), 700);
}

TEST(Quantize, StrengthsSwingsGridsAndTargetsOverSeveralMaps)
{
    struct TCase
    {
        const char *Name;
        TMap Map;
        TQuantizeOptions Options;
        TNote Before;
        TNote After;
    };
    using Q = TQuantizeTarget;
    const TCase cases[] = {
        {"1/16 full strength moves the note whole", TMap::FourFour, {TGridKind::Sixteenth, 100, Q::NoteStarts, 0}, {725, 845}, {720, 840}},
        {"half strength goes half way", TMap::FourFour, {TGridKind::Sixteenth, 50, Q::NoteStarts, 0}, {730, 850}, {725, 845}},
        {"no strength changes nothing", TMap::FourFour, {TGridKind::Sixteenth, 0, Q::NoteStarts, 0}, {730, 850}, {730, 850}},
        {"swing delays the off-beat eighth", TMap::FourFour, {TGridKind::Eighth, 100, Q::NoteStarts, 50}, {250, 300}, {360, 410}},
        {"swing leaves the on-beat eighth", TMap::FourFour, {TGridKind::Eighth, 100, Q::NoteStarts, 50}, {500, 550}, {480, 530}},
        {"triplets do not swing", TMap::FourFour, {TGridKind::EighthTriplet, 100, Q::NoteStarts, 50}, {170, 200}, {160, 190}},
        {"3/4 half notes end at the bar", TMap::ThreeFour, {TGridKind::Half, 100, Q::NoteStarts, 0}, {1250, 1300}, {1440, 1490}},
        {"6/8 quarters from the bar start", TMap::SixEight, {TGridKind::Quarter, 100, Q::NoteStarts, 0}, {1700, 1800}, {1920, 2020}},
        {"whole notes in the 3/4 bars after 4/4", TMap::FourThenThree, {TGridKind::Whole, 100, Q::NoteStarts, 0}, {3000, 3100}, {3360, 3460}},
        {"starts and ends each onto the grid", TMap::FourFour, {TGridKind::Sixteenth, 100, Q::NoteStartsAndEnds, 0}, {725, 835}, {720, 840}},
        {"an end that reaches its start goes a line on", TMap::FourFour, {TGridKind::Sixteenth, 100, Q::NoteStartsAndEnds, 0}, {725, 760}, {720, 840}},
        {"starts and ends at half strength", TMap::ThreeFour, {TGridKind::Quarter, 50, Q::NoteStartsAndEnds, 0}, {500, 900}, {490, 930}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TEditSong song(c.Map);
        song.Note(c.Before.On, c.Before.Off);
        const bool moved = Quantize(song.Notes(), TBarMap(&song.Data), 0, 0, c.Options);
        EXPECT_EQ(moved, !(c.Before == c.After));
        EXPECT_EQ(song.NoteList(), std::vector<TNote>{c.After});
    }
}

TEST(Quantize, EveryEventMovesControllersTooNoteStartsLeaveThem)
{
    for (const TQuantizeTarget target : {TQuantizeTarget::NoteStarts, TQuantizeTarget::EveryEvent}) {
        TEditSong song;
        song.Short(1, 365, 0xB0, 7, 100);
        Quantize(song.Notes(), TBarMap(&song.Data), 0, 0, {TGridKind::Sixteenth, 100, target, 0});
        const int index = song.Notes().FindEvent(1, false);
        EXPECT_EQ(song.Notes().GetEvent(index)->Time, target == TQuantizeTarget::EveryEvent ? 360 : 365);
        // The track's name and port at tick 0 stay first.
        EXPECT_EQ(song.Notes().GetEvent(0)->Data.Status, Midi::Meta);
    }
}

// A recording played off the grid, over a map with tempo changes: OK with
// the dialog's defaults puts every note start exactly on a sixteenth, keeps
// every note's end after its start and the track in time order.
TEST(Quantize, TheDefaultsPutEveryNoteStartOfAnOffGridRecordingOnTheSixteenths)
{
    TEditSong song;
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    int32_t time = 0;
    for (int i = 0; i < 400; ++i) {
        time += 20 + int32_t(next(200));
        song.Note(time, time + 5 + int32_t(next(400)), uint8_t(40 + next(40)), uint8_t(1 + next(126)));
    }
    const size_t notes = song.NoteList().size();
    ASSERT_TRUE(Quantize(song.Notes(), TBarMap(&song.Data), 0, 0, TQuantizeOptions{}));
    const std::vector<TNote> after = song.NoteList();
    EXPECT_EQ(after.size(), notes);
    for (const TNote &note : after) {
        EXPECT_EQ(note.On % 120, 0) << note.On;
        EXPECT_GT(note.Off, note.On);
    }
    EXPECT_TRUE(song.InTimeOrder());
}

TEST(Quantize, ASelectionMovesOnlyTheNotesBegunInIt)
{
    TEditSong song;
    song.Note(110, 1010, 60); // begun before the range: its end inside stays
    song.Note(1030, 1100, 62);
    song.Note(2010, 2100, 64); // after the range
    Quantize(song.Notes(), TBarMap(&song.Data), 960, 1920, TQuantizeOptions{});
    EXPECT_EQ(song.NoteList(), (std::vector<TNote>{{110, 1010}, {1080, 1150}, {2010, 2100}}));
}

TEST(Slide, DistancesInBarsBeatsAndTicksOfTheBarWhereTheRangeStarts)
{
    TEditSong four(TMap::FourFour), six(TMap::SixEight), change(TMap::FourThenThree);
    EXPECT_EQ(SlideDistance(TBarMap(&four.Data), 0, 1, 2, 3), 1920 + 960 + 3);
    EXPECT_EQ(SlideDistance(TBarMap(&six.Data), 0, 1, 1, 0), 1440 + 240);
    EXPECT_EQ(SlideDistance(TBarMap(&change.Data), 2000, 2, 0, 0), 2880);
}

TEST(Slide, MovesTheRangeOrTheTrackAndRefusesToGoBeforeTheStart)
{
    TEditSong song;
    song.Note(100, 200, 60);
    song.Note(1000, 1100, 62);
    Slide(song.Notes(), 0, 0, 480);
    EXPECT_EQ(song.NoteList(), (std::vector<TNote>{{580, 680}, {1480, 1580}}));
    EXPECT_EQ(song.Notes().GetEvent(0)->Time, 0); // the name and port stay at 0
    Slide(song.Notes(), 1000, 2000, -1400);
    EXPECT_EQ(song.NoteList(), (std::vector<TNote>{{80, 180}, {580, 680}}));
    song.Notes().Modified = false;
    try {
        Slide(song.Notes(), 0, 0, -100);
        ADD_FAILURE() << "accepted";
    } catch (const ETrackEdit &error) {
        EXPECT_STREQ(error.what(), "The events cannot be moved before the start of the song");
    }
    EXPECT_EQ(song.NoteList(), (std::vector<TNote>{{80, 180}, {580, 680}}));
    EXPECT_FALSE(song.Notes().Modified);
}

// A real track begins with its set-up: bank select, program, volume, a
// reset message. Those stay at tick 0 while the notes slide back; a note
// that would go before tick 0 still refuses.
TEST(Slide, TheTracksSetUpAtTickZeroStaysWhenTheNotesGoBack)
{
    TEditSong song;
    song.Short(1, 0, 0xB0, 0, 1);
    song.Short(1, 0, 0xC0, 33);
    song.Short(1, 0, 0xB0, 7, 100);
    song.Short(1, 0, 0xE0, 0, 64);
    song.Sysex(1, 0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    song.Note(100, 200, 60);
    song.Note(1000, 1100, 62);
    song.Short(1, 1050, 0xB0, 7, 80);
    const auto atZero = [&song] {
        int count = 0;
        for (int i = 0; i < song.Notes().EventCount(); ++i)
            count += song.Notes().GetEvent(i)->Time == 0;
        return count;
    };
    const int setUp = atZero(); // the name, the port and the five above
    ASSERT_EQ(setUp, 7);
    Slide(song.Notes(), 0, 0, -1);
    EXPECT_EQ(song.NoteList(), (std::vector<TNote>{{99, 199}, {999, 1099}}));
    EXPECT_EQ(song.Notes().GetEvent(song.Notes().FindEvent(1, false))->Time, 99);
    EXPECT_EQ(atZero(), setUp);
    EXPECT_EQ(song.Notes().GetEvent(song.Notes().FindEvent(1049, false))->Data.Status, 0xB0);
    EXPECT_TRUE(song.InTimeOrder());
    Slide(song.Notes(), 0, 0, -99);
    EXPECT_EQ(song.NoteList(), (std::vector<TNote>{{0, 100}, {900, 1000}}));
    song.Notes().Modified = false;
    EXPECT_THROW(Slide(song.Notes(), 0, 0, -1), ETrackEdit);
    EXPECT_EQ(song.NoteList(), (std::vector<TNote>{{0, 100}, {900, 1000}}));
    EXPECT_FALSE(song.Notes().Modified);
    // Forwards, the set-up stays at the start too.
    Slide(song.Notes(), 0, 0, 480);
    EXPECT_EQ(song.NoteList(), (std::vector<TNote>{{480, 580}, {1380, 1480}}));
    EXPECT_EQ(atZero(), setUp);
}

TEST(Transpose, MovesNotesWithTheirEndsAndRefusesToLeaveTheNoteRange)
{
    TEditSong song;
    song.Note(100, 200, 60);
    song.Note(300, 400, 120);
    Transpose(song.Notes(), 0, 250, 5, true);
    const auto key = [&song](int32_t tick) { return int(song.Notes().GetEvent(song.Notes().FindEvent(tick, false))->Data.Data1); };
    EXPECT_EQ(key(100), 65);
    EXPECT_EQ(key(200), 65);
    EXPECT_EQ(song.Notes().Partner(song.Notes().GetEvent(song.Notes().FindEvent(100, false)))->Time, 200);
    EXPECT_EQ(key(300), 120);
    try {
        Transpose(song.Notes(), 0, 0, 8, true);
        ADD_FAILURE() << "accepted";
    } catch (const ETrackEdit &error) {
        EXPECT_STREQ(error.what(), "Transposing would move notes outside 0 to 127");
    }
    EXPECT_EQ(key(100), 65);
    EXPECT_EQ(key(300), 120);
    Transpose(song.Notes(), 0, 0, -65, true);
    EXPECT_EQ(key(100), 0);
    EXPECT_EQ(key(400), 55);
}

// Kick, snare and hi-hat on channel 10 stay what they are when asked to;
// the bass on channel 1 of the same track moves, and only its notes count
// for the range check.
TEST(Transpose, DrumNotesStayWhenLeftAlone)
{
    struct TCase
    {
        bool LeaveDrums;
        std::vector<int> Keys;
    };
    const TCase cases[] = {
        {true, {36, 38, 42, 45, 45}},
        {false, {41, 43, 47, 45, 45}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.LeaveDrums);
        TEditSong song;
        for (const auto &[on, key] : std::vector<std::pair<int32_t, uint8_t>>{{0, 36}, {120, 38}, {240, 42}}) {
            song.Short(1, on, 0x99, key, 100);
            song.Short(1, on + 60, 0x89, key, 0);
        }
        song.Note(480, 600, 40);
        song.Notes().LinkNotes();
        Transpose(song.Notes(), 0, 0, 5, c.LeaveDrums);
        std::vector<int> keys;
        for (int i = 0; i < song.Notes().EventCount(); ++i) {
            const TTrackEvent *e = song.Notes().GetEvent(i);
            if (e->Data.Status < 0xF0 && Midi::IsNoteOn(e->Data))
                keys.push_back(e->Data.Data1);
        }
        keys.push_back(song.Notes().Partner(song.Notes().GetEvent(song.Notes().FindEvent(480, false)))->Data.Data1);
        // The bass, and its note-off.
        EXPECT_EQ(keys, c.Keys);
    }
    // A drum note near the top does not stop the bass from moving.
    TEditSong high;
    high.Short(1, 0, 0x99, 127, 100);
    high.Short(1, 60, 0x89, 127, 0);
    high.Note(480, 600, 40);
    Transpose(high.Notes(), 0, 0, 5, true);
    EXPECT_EQ(high.Notes().GetEvent(high.Notes().FindEvent(480, false))->Data.Data1, 45);
    EXPECT_THROW(Transpose(high.Notes(), 0, 0, 5, false), ETrackEdit);
}

TEST(Velocity, SetAddAndScaleStayWithinOneTo127)
{
    struct TCase
    {
        TVelocityChange Change;
        int Amount;
        std::vector<int> After;
    };
    const TCase cases[] = {
        {TVelocityChange::Set, 64, {64, 64, 64}},
        {TVelocityChange::Add, 50, {51, 127, 127}},
        {TVelocityChange::Add, -100, {1, 1, 20}},
        {TVelocityChange::Scale, 50, {1, 50, 60}},
        {TVelocityChange::Scale, 200, {2, 127, 127}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(int(c.Change) * 1000 + c.Amount);
        TEditSong song;
        song.Note(100, 200, 60, 1);
        song.Note(300, 400, 61, 100);
        song.Note(500, 600, 62, 120);
        ChangeVelocity(song.Notes(), 0, 0, c.Change, c.Amount);
        std::vector<int> velocities;
        for (int i = 0; i < song.Notes().EventCount(); ++i) {
            const TTrackEvent *e = song.Notes().GetEvent(i);
            if (e->Data.Status < 0xF0 && Midi::IsNoteOn(e->Data))
                velocities.push_back(e->Data.Data2);
        }
        EXPECT_EQ(velocities, c.After);
        // The note-offs stay note-offs.
        EXPECT_EQ(song.NoteList().size(), 3u);
    }
}

namespace {

// The map's signatures as "tick type numerator".
std::vector<std::string> Signatures(TTestSong &song)
{
    std::vector<std::string> found;
    TMidiTrackStream &map = song.Track(0);
    for (int i = 0; i < map.EventCount(); ++i) {
        const TTrackEvent *e = map.GetEvent(i);
        if (e->Data.Status != 0xFF || e->DataLength < 2)
            continue;
        const uint8_t *block = map.BlockData(e);
        if (block[0] == 0x58 || block[0] == 0x59)
            found.push_back(std::to_string(e->Time) + (block[0] == 0x58 ? " time " : " key ") +
                            std::to_string(int(int8_t(block[1]))));
    }
    return found;
}

// Every bar from the first to the last signature's holds all the beats of
// its signature.
void ExpectWholeBars(TTestSong &song, int32_t bars)
{
    for (int32_t bar = 0; bar < bars; ++bar) {
        SCOPED_TRACE(bar);
        TMidiPosition position;
        position.SetMidiData(&song.Data);
        position.SetBarBeatTick(bar, 0, 0);
        EXPECT_EQ(BarShapeOf(&song.Data, bar).Beats, position.BeatsPerBar());
    }
}

} // namespace

// 3/4 at bar 3, 7/8 at bar 5, a key at bar 6, then 5/4 at bar 2: the later
// signatures move with the new one and keep their bars; taking it away
// again brings them back. The notes keep their ticks.
TEST(Signatures, LaterSignaturesKeepTheirBars)
{
    TEditSong song;
    song.Note(4000, 4100);
    SetTimeSignature(song.Data, 2, 3, 2);
    SetTimeSignature(song.Data, 4, 7, 3);
    SetKeySignature(song.Data, 5, -2, false);
    const std::vector<std::string> before = {"0 time 4", "3840 time 3", "6720 time 7", "8400 key -2"};
    ASSERT_EQ(Signatures(song), before);

    SetTimeSignature(song.Data, 1, 5, 2);
    // 5/4 bars of 2400 from 1920: bar 3 at 4320; two 3/4 bars on, 7/8 at 7200.
    EXPECT_EQ(Signatures(song), (std::vector<std::string>{"0 time 4", "1920 time 5", "4320 time 3", "7200 time 7",
                                                          "8880 key -2"}));
    ExpectWholeBars(song, 8);
    EXPECT_EQ(TickOfBar(song.Data, 2), 4320);
    EXPECT_EQ(song.NoteList(), (std::vector<TNote>{{4000, 4100}}));

    // Shorter bars draw them nearer.
    SetTimeSignature(song.Data, 1, 2, 2);
    EXPECT_EQ(Signatures(song), (std::vector<std::string>{"0 time 4", "1920 time 2", "2880 time 3", "5760 time 7",
                                                          "7440 key -2"}));
    ExpectWholeBars(song, 8);

    ASSERT_TRUE(DeleteSignature(song.Data, 1920, 0x58));
    EXPECT_EQ(Signatures(song), before);
    ExpectWholeBars(song, 8);
}
