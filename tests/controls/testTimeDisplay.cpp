// SPDX-License-Identifier: GPL-3.0-or-later
// The time display: milliseconds split into hours, minutes, seconds and
// hundredths, the text it paints, and where it paints it.
#include "controls/cmpTimeDisplay.h"

#include "tests/controls/displayPaintFixture.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Checks a time display from the number to the pixels: a time in milliseconds goes in through
// SetTime, and the tests compare its parts, the formatted text, the area left for that text and
// the painted image. Two tables of cases cover the splitting and the text area. The painting tests
// then use TextArea and TextLeft as the reference for where ink may appear, so an error in the
// area would also show up there.
struct TimeCase {
    int Time;
    int Hours, Mins, Secs, CS;
    const char *Text;
};

class TimeDisplayTimes : public ::testing::TestWithParam<TimeCase>
{
};

// Each part is what remains after the larger ones are taken out. 3723450 is 1 x 3600000 + 2 x
// 60000 + 3 x 1000 + 450, and 450 / 10 gives 45 hundredths. Parts and text are compared
// separately, so a failure shows whether splitting or formatting went wrong.
TEST_P(TimeDisplayTimes, SplitsTheTimeAndFormatsIt)
{
    const TimeCase &c = GetParam();
    TTimeDisplay display;
    display.SetTime(c.Time);
    EXPECT_EQ(display.Time(), c.Time);
    EXPECT_EQ(display.Hours(), c.Hours);
    EXPECT_EQ(display.Mins(), c.Mins);
    EXPECT_EQ(display.Secs(), c.Secs);
    EXPECT_EQ(display.CS(), c.CS);
    EXPECT_EQ(display.DisplayText(), QString::fromLatin1(c.Text));
}

// The cases sit at the points where a part rolls over: 9 and 10 ms for the hundredths, and 3599999
// as the last millisecond before a full hour. The last case shows that hours neither wrap after a
// day nor are cut to two digits.
INSTANTIATE_TEST_SUITE_P(
    Times, TimeDisplayTimes,
    ::testing::Values(TimeCase{0, 0, 0, 0, 0, "00:00:00.00"},
                      TimeCase{3723450, 1, 2, 3, 45, "01:02:03.45"},   // 1 h 2 min 3.45 s
                      TimeCase{59999, 0, 0, 59, 99, "00:00:59.99"},    // 1 ms short of a minute
                      TimeCase{187450, 0, 3, 7, 45, "00:03:07.45"},
                      TimeCase{9, 0, 0, 0, 0, "00:00:00.00"},          // hundredths are truncated
                      TimeCase{10, 0, 0, 0, 1, "00:00:00.01"},
                      TimeCase{3599999, 0, 59, 59, 99, "00:59:59.99"},
                      TimeCase{360000000, 100, 0, 0, 0, "100:00:00.00"}));

// The painting tests count on the size of 100 x 20 and on starting without bevels, since they set
// only the bevels they need.
TEST(TimeDisplay, Defaults)
{
    TTimeDisplay display;
    EXPECT_EQ(display.size(), QSize(100, 20));
    EXPECT_EQ(display.Time(), 0);
    EXPECT_EQ(display.DisplayText(), QStringLiteral("00:00:00.00"));
    EXPECT_EQ(display.BevelInner(), TBevelCut::bvNone);
    EXPECT_EQ(display.BevelOuter(), TBevelCut::bvNone);
    EXPECT_EQ(display.BorderStyle(), TBorderStyle::bsNone);
    EXPECT_EQ(display.Alignment(), TAlignment::taLeftJustify);
}

// Goes from a time with all parts in use back to zero, so that a part left over from the earlier
// time would be noticed.
TEST(TimeDisplay, TimeCanGoBackToZero)
{
    TTimeDisplay display;
    display.SetTime(3723450);
    display.SetTime(0);
    EXPECT_EQ(display.DisplayText(), QStringLiteral("00:00:00.00"));
    EXPECT_EQ(display.Hours(), 0);
}

struct AreaCase {
    TBevelCut Inner, Outer;
    QRect Area;   // QRect(left, top, width, height)
};

class TimeDisplayAreas : public ::testing::TestWithParam<AreaCase>
{
};

// The area runs from (inset, inset) to (width - 2 x inset, height - 2 x inset).
TEST_P(TimeDisplayAreas, TextAreaFollowsTheBevels)
{
    const AreaCase &c = GetParam();
    TTimeDisplay display;
    display.SetBevelInner(c.Inner);
    display.SetBevelOuter(c.Outer);
    EXPECT_EQ(display.TextArea(), c.Area);
}

// With an inset of 1 the area starts at 1 and ends at 100 - 2 = 98, so it is 97 wide; with 2 it
// runs from 2 to 96, which is 94. An outer bevel alone gives an inset of 1, and bvSpace takes up
// that room as well. The cases with an inner bevel give 2, even when there is no outer one.
INSTANTIATE_TEST_SUITE_P(
    Bevels, TimeDisplayAreas,
    ::testing::Values(AreaCase{TBevelCut::bvNone, TBevelCut::bvNone, QRect(0, 0, 100, 20)},
                      AreaCase{TBevelCut::bvNone, TBevelCut::bvLowered, QRect(1, 1, 97, 17)},
                      AreaCase{TBevelCut::bvNone, TBevelCut::bvSpace, QRect(1, 1, 97, 17)},
                      AreaCase{TBevelCut::bvRaised, TBevelCut::bvNone, QRect(2, 2, 94, 14)},
                      AreaCase{TBevelCut::bvLowered, TBevelCut::bvRaised, QRect(2, 2, 94, 14)}));

using TimeDisplayPaint = DisplayPaintFixture<TTimeDisplay>;

// Walks along all four edges. The ranges are chosen so that each corner is tested once: the top
// row owns both upper corners, the left column the lower left one and the bottom row the lower
// right one.
TEST_F(TimeDisplayPaint, LoweredOuterBevel)
{
    FDisplay.SetBevelOuter(TBevelCut::bvLowered);
    const QImage image = Grab();
    ASSERT_EQ(image.size(), QSize(100, 20));
    // Top and left edges in the shadow colour, bottom and right in the
    // highlight colour; the corner at the bottom left starts the shadow line.
    for (int x = 0; x < 100; ++x)
        EXPECT_EQ(image.pixel(x, 0), BevelDark.rgb()) << "top x=" << x;
    for (int y = 1; y < 20; ++y)
        EXPECT_EQ(image.pixel(0, y), BevelDark.rgb()) << "left y=" << y;
    for (int y = 1; y < 19; ++y)
        EXPECT_EQ(image.pixel(99, y), BevelLight.rgb()) << "right y=" << y;
    for (int x = 1; x < 100; ++x)
        EXPECT_EQ(image.pixel(x, 19), BevelLight.rgb()) << "bottom x=" << x;
}

// The inner frame lies one pixel inside the outer one, from 1 to 98 across and 1 to 18 down. The
// two bevels run in opposite directions, so swapped colours or a swapped order of the frames would
// show.
TEST_F(TimeDisplayPaint, RaisedBevelsSwapTheColours)
{
    FDisplay.SetBevelOuter(TBevelCut::bvRaised);
    FDisplay.SetBevelInner(TBevelCut::bvLowered);
    const QImage image = Grab();
    EXPECT_EQ(image.pixel(50, 0), BevelLight.rgb());   // outer, raised
    EXPECT_EQ(image.pixel(50, 19), BevelDark.rgb());
    EXPECT_EQ(image.pixel(50, 1), BevelDark.rgb());    // inner, lowered, from (1, 1)
    EXPECT_EQ(image.pixel(1, 10), BevelDark.rgb());
    EXPECT_EQ(image.pixel(98, 10), BevelLight.rgb());  // x = 1 + (100 - 3)
    EXPECT_EQ(image.pixel(50, 18), BevelLight.rgb());
}

// The edge pixels keep the face colour, although the space bevel still reduces the text area as in
// the cases above.
TEST_F(TimeDisplayPaint, SpaceAndNoneDrawNoFrame)
{
    FDisplay.SetBevelOuter(TBevelCut::bvSpace);
    const QImage image = Grab();
    EXPECT_EQ(image.pixel(0, 0), Face.rgb());
    EXPECT_EQ(image.pixel(99, 19), Face.rgb());
    EXPECT_EQ(image.pixel(0, 10), Face.rgb());
}

// The area is QRect(1, 1, 97, 17) here, so the ink has to start between x = 2 and x = 4.
TEST_F(TimeDisplayPaint, TextIsDrawnInsideTheTextArea)
{
    FDisplay.SetBevelOuter(TBevelCut::bvLowered);
    FDisplay.SetTime(3723450);
    const QImage image = Grab();
    const QRect ink = InkBounds(image, {Face, BevelDark, BevelLight});
    ASSERT_FALSE(ink.isNull()) << "no text was painted";
    EXPECT_TRUE(FDisplay.TextArea().contains(ink)) << RectText(ink);
    // Left-aligned: the text starts one pixel into the area (glyphs may
    // have a small side bearing).
    EXPECT_GE(ink.left(), FDisplay.TextArea().left() + 1);
    EXPECT_LE(ink.left(), FDisplay.TextArea().left() + 3);
}

TEST_F(TimeDisplayPaint, AlignmentMovesTheText)
{
    FDisplay.SetBevelOuter(TBevelCut::bvLowered);
    const QRect area = FDisplay.TextArea();
    // This is the first column after the area, 1 + 97 = 98. QRect::right() would give 97, one less
    // than the alignment sums below need.
    const int areaRight = area.left() + area.width();
    const int textWidth = QFontMetrics(FDisplay.font()).horizontalAdvance(FDisplay.DisplayText());

    FDisplay.SetAlignment(TAlignment::taRightJustify);
    // With a text 60 pixels wide, right alignment starts it at 98 - 60 - 1 = 37, centring at 1 +
    // (97 - 60) / 2 = 19 and left alignment at 2. An image is grabbed after each change to prove
    // that painting follows TextLeft.
    EXPECT_EQ(FDisplay.TextLeft(), areaRight - textWidth - 1);
    const QRect right = InkBounds(Grab(), {Face, BevelDark, BevelLight});

    FDisplay.SetAlignment(TAlignment::taCenter);
    EXPECT_EQ(FDisplay.TextLeft(), area.left() + (areaRight - area.left() - textWidth) / 2);
    const QRect centre = InkBounds(Grab(), {Face, BevelDark, BevelLight});

    FDisplay.SetAlignment(TAlignment::taLeftJustify);
    EXPECT_EQ(FDisplay.TextLeft(), area.left() + 1);
    const QRect left = InkBounds(Grab(), {Face, BevelDark, BevelLight});

    ASSERT_FALSE(left.isNull());
    ASSERT_FALSE(centre.isNull());
    ASSERT_FALSE(right.isNull());
    EXPECT_LT(left.left(), centre.left());
    EXPECT_LT(centre.left(), right.left());
    // The last ink column must lie between 94 and 97: inside the area, but close enough to its
    // edge to count as right-aligned.
    EXPECT_LE(right.right(), areaRight - 1);
    EXPECT_GE(right.right(), areaRight - 4);
    // Centred ink sits in the middle of the area, give or take the glyphs'
    // side bearings.
    const int middle = area.left() + (areaRight - area.left()) / 2;
    EXPECT_NEAR((centre.left() + centre.right()) / 2, middle, 3);
}

// Compares two images that differ only in the time. The difference must not be empty, or the
// change was not painted, and it must stay within the text area, so the frame has to look the same
// in both.
TEST_F(TimeDisplayPaint, NewTimeChangesOnlyTheText)
{
    FDisplay.SetBevelOuter(TBevelCut::bvLowered);
    FDisplay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FDisplay));
    const QImage before = Grab();
    FDisplay.SetTime(187450);
    const QImage after = Grab();
    const QRect changed = DifferenceBounds(before, after);
    ASSERT_FALSE(changed.isNull()) << "the new time was not painted";
    EXPECT_TRUE(FDisplay.TextArea().contains(changed)) << RectText(changed);
}

} // namespace
