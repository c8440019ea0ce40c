// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/unitSnapGrid.h"

#include "tests/engine/songFixtures.h"

#include <gtest/gtest.h>

namespace {

struct TSnapCase
{
    const char *Name;
    TSnapGridValue Grid;
    int32_t Tick, Snapped;
};

// 480 ticks per quarter: bars 0-1 in 4/4 (0, 1920), bar 2 in 3/4 (3840, 1440
// ticks), then 6/8 from tick 5280 (1440 ticks a bar), with a tempo change
// inside the first bar that must not move any line.
class SnapGridTest : public ::testing::TestWithParam<TSnapCase>
{
protected:
    SnapGridTest()
    {
        Song.Tempo(700, 400000);
        Song.Signature(3840, 3, 2);
        Song.Signature(5280, 6, 3);
    }
    TTestSong Song{480};
};

TEST_P(SnapGridTest, PutsTheTickOnTheNearestLineOfItsBar)
{
    const TSnapCase &c = GetParam();
    EXPECT_EQ(SnapToGrid(&Song.Data, c.Grid, c.Tick), c.Snapped);
}

const TSnapCase Cases[] = {
    {"OffKeepsTheTick", TSnapGridValue::Off, 725, 725},
    {"SixteenthDown", TSnapGridValue::Sixteenth, 725, 720},
    {"SixteenthUp", TSnapGridValue::Sixteenth, 715, 720},
    {"TieGoesToTheEarlierLine", TSnapGridValue::Sixteenth, 60, 0},
    {"ThirtySecond", TSnapGridValue::ThirtySecond, 985, 960},
    {"EighthTriplet", TSnapGridValue::TripletEighth, 170, 160},
    {"SixteenthTriplet", TSnapGridValue::TripletSixteenth, 100, 80},
    {"WholeRoundsToTheNextBar", TSnapGridValue::Whole, 1000, 1920},
    {"WholeRoundsToTheBarStart", TSnapGridValue::Whole, 900, 0},
    // In the 3/4 bar a half-note grid has lines at 3840, 4800 and the next
    // bar's start 5280, which is nearer than the next half note would be.
    {"HalfIn3_4StopsAtTheBarEnd", TSnapGridValue::Half, 5100, 5280},
    {"HalfIn3_4", TSnapGridValue::Half, 4600, 4800},
    // 6/8 bars of 1440 ticks from 5280: quarter lines at 5760, 6240, 6720.
    {"QuarterIn6_8StopsAtTheBarEnd", TSnapGridValue::Quarter, 6700, 6720},
    {"QuarterIn6_8", TSnapGridValue::Quarter, 6200, 6240},
    {"WholeIn6_8GoesToTheBarStart", TSnapGridValue::Whole, 6300, 6720},
    {"BeforeTheSongIsLeftAlone", TSnapGridValue::Quarter, -5, -5},
};

INSTANTIATE_TEST_SUITE_P(Grids, SnapGridTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TSnapCase> &info) { return info.param.Name; });

TEST(SnapGrid, CaptionsStepsAndNoteLengths)
{
    const std::string captions[] = {"Off", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/8 triplet",
                                    "1/16 triplet"};
    for (int i = 0; i < SnapGridValueCount; ++i)
        EXPECT_EQ(SnapGridCaption(SnapGridFromIndex(i)), captions[i]);
    EXPECT_EQ(SnapGridFromIndex(42), TSnapGridValue::Sixteenth);
    EXPECT_EQ(SnapGridStep(TSnapGridValue::Sixteenth, 480), 120);
    EXPECT_EQ(SnapGridStep(TSnapGridValue::TripletEighth, 480), 160);
    EXPECT_EQ(SnapGridNoteLength(TSnapGridValue::Off, 480), 480);
    EXPECT_EQ(SnapGridNoteLength(TSnapGridValue::Eighth, 480), 240);
}

} // namespace
