// SPDX-License-Identifier: GPL-3.0-or-later
// The position display: box geometry, the numbers it shows and where, the
// position cursor over the boxes, and box clicks that repeat while held.
#include "controls/cmpPosDisplay.h"

#include "tests/controls/displayPaintFixture.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

// Checks a three-box bar, beat and tick display against worked-out pixel positions, painted images
// and simulated mouse input. The geometry cases pin BoxRect to fixed rectangles, and the painting
// and mouse tests then rely on BoxRect to know where to look or press. Painting tests set a state,
// grab an image and search it for ink. In the mouse tests a handler appends a record to FClicks,
// so that box, button, modifiers and number of clicks can be compared afterwards. Repeats are
// tested by waiting for the real timer and by calling its tick directly, after a press has started
// it.
struct Click {
    Qt::MouseButton Button;
    Qt::KeyboardModifiers Shift;
    int Box;
};

// Runs the repeat tick on demand, so that the interval sequence can be
// checked without waiting for it.
class TestPosDisplay : public TPosDisplay
{
public:
    using TPosDisplay::TPosDisplay;
    using TPosDisplay::BoxRepeatTimerTimer;
};

// ---- geometry ----

struct LayoutCase {
    // Inputs in pixels: the size of the whole control and the gap between the frames of
    // neighbouring boxes.
    int Width, Height, Spacing;
    TBevelCut Inner, Outer;
    // Expected size of the inside of one box, with its bevel frame already taken off.
    int BoxWidth, BoxHeight;
    int Left[3];   // each box runs from Left to Left + BoxWidth (exclusive)
    int Top;
};

class PosDisplayLayouts : public ::testing::TestWithParam<LayoutCase>
{
};

// The expected numbers follow one rule: take two gaps off the width, divide by three, then take
// the bevel inset off both sides. For 105 wide, spacing 2 and inset 1 that is (105 - 4) / 3 = 33,
// less 2 = 31. The next box starts 33 + 2 = 35 pixels further on, which gives 1, 36 and 71. The
// height loses only the inset: 20 - 2 = 18.
TEST_P(PosDisplayLayouts, BoxesFollowSizeSpacingAndBevels)
{
    const LayoutCase &c = GetParam();
    TPosDisplay display;
    display.resize(c.Width, c.Height);
    display.SetSpacing(c.Spacing);
    display.SetBevelInner(c.Inner);
    display.SetBevelOuter(c.Outer);
    EXPECT_EQ(display.BoxWidth(), c.BoxWidth);
    EXPECT_EQ(display.BoxHeight(), c.BoxHeight);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(display.BoxRect(k), QRect(c.Left[k], c.Top, c.BoxWidth, c.BoxHeight));
    }
}

// The division truncates, so pixels may be left over at the right: with a width of 100 the boxes
// are 33 wide and end at 99, leaving the last column outside them. In the 114 pixel case (114 - 6)
// / 3 = 36 divides evenly, and the boxes are 36 - 2 = 34 wide.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PosDisplayLayouts,
    ::testing::Values(
        // 105 x 20, spacing 2, outer bevel only: boxes 1-32, 36-67, 71-102.
        LayoutCase{105, 20, 2, TBevelCut::bvNone, TBevelCut::bvLowered, 31, 18, {1, 36, 71}, 1},
        // The size at creation, no bevels, no spacing.
        LayoutCase{100, 20, 0, TBevelCut::bvNone, TBevelCut::bvNone, 33, 20, {0, 33, 66}, 0},
        // Both bevels: inset 2.
        LayoutCase{105, 20, 2, TBevelCut::bvRaised, TBevelCut::bvLowered, 29, 16, {2, 37, 72}, 2},
        // The transport bar's panel width.
        LayoutCase{114, 24, 3, TBevelCut::bvNone, TBevelCut::bvRaised, 34, 22, {1, 40, 79}, 1}));

// Later tests build on these starting values: -1 stands for no box under the pointer, and the
// repeat timer exists from the start but is idle. The cursor attribute is unset, so the display
// does not claim a cursor before the pointer reaches a box.
TEST(PosDisplay, Defaults)
{
    TPosDisplay display;
    EXPECT_EQ(display.size(), QSize(100, 20));
    EXPECT_EQ(display.Bar(), 0);
    EXPECT_EQ(display.Beat(), 0);
    EXPECT_EQ(display.Tick(), 0);
    EXPECT_EQ(display.Spacing(), 0);
    EXPECT_EQ(display.BackgroundColor(), display.palette().color(QPalette::Button));
    EXPECT_EQ(display.HoverBox(), -1);
    ASSERT_NE(display.BoxRepeatTimer(), nullptr);
    EXPECT_FALSE(display.BoxRepeatTimer()->isActive());
    EXPECT_FALSE(display.testAttribute(Qt::WA_SetCursor));
}

// Bar and beat are stored from zero and shown from one, while the tick is shown as stored. A fresh
// display therefore reads 1, 1, 0, and the stored values 4, 2, 119 read 5, 3, 119.
TEST(PosDisplay, ShowsOneBasedBarAndBeatAndTheTick)
{
    TPosDisplay display;
    EXPECT_EQ(display.BoxText(0), QStringLiteral("1"));
    EXPECT_EQ(display.BoxText(1), QStringLiteral("1"));
    EXPECT_EQ(display.BoxText(2), QStringLiteral("0"));
    display.SetBar(4);
    display.SetBeat(2);
    display.SetTick(119);
    EXPECT_EQ(display.BoxText(0), QStringLiteral("5"));
    EXPECT_EQ(display.BoxText(1), QStringLiteral("3"));
    EXPECT_EQ(display.BoxText(2), QStringLiteral("119"));
    // Each setter changes its own value only.
    display.SetBeat(0);
    EXPECT_EQ(display.Bar(), 4);
    EXPECT_EQ(display.Beat(), 0);
    EXPECT_EQ(display.Tick(), 119);
}

// ---- painting ----

// Boxes in their own colour, sized and framed as on the transport bar.
class PosDisplayPaint : public DisplayPaintFixture<TPosDisplay>
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, so that the settings below are applied on top of it. They
        // give the geometry of the first layout case: boxes 31 x 18 at x = 1, 36 and 71.
        DisplayPaintFixture::SetUp();
        FDisplay.SetBackgroundColor(BoxFace);
        FDisplay.resize(105, 20);
        FDisplay.SetSpacing(2);
        FDisplay.SetBevelOuter(TBevelCut::bvLowered);
    }
};

// Samples single pixels instead of comparing a whole image, so the test does not depend on the
// font. Row 10 crosses the side edges halfway down, and column x + 10 crosses the top and bottom
// edges away from the corners.
TEST_F(PosDisplayPaint, FramesBoxesAndGaps)
{
    const QImage image = Grab();
    // The outer frames start every 32 + 2 + 1 pixels and are 32 wide.
    for (int x : {0, 35, 70}) {
        EXPECT_EQ(image.pixel(x, 10), BevelDark.rgb()) << "left edge x=" << x;
        EXPECT_EQ(image.pixel(x + 10, 0), BevelDark.rgb()) << "top edge x=" << x;
        EXPECT_EQ(image.pixel(x + 32, 10), BevelLight.rgb()) << "right edge x=" << x;
        EXPECT_EQ(image.pixel(x + 10, 19), BevelLight.rgb()) << "bottom edge x=" << x;
    }
    // Between the frames the face shows.
    for (int x : {33, 34, 68, 69, 103, 104})
        EXPECT_EQ(image.pixel(x, 10), Face.rgb()) << "gap x=" << x;
    // The boxes are filled up to their far edges (exclusive).
    for (int k = 0; k < 3; ++k) {
        const QRect box = FDisplay.BoxRect(k);
        // QRect::right() and bottom() name the last pixel inside the rectangle. For box 0 this
        // reads (31, 18), just before the frame at x = 32 and y = 19, so a fill that stops one
        // pixel short would show here.
        EXPECT_EQ(image.pixel(box.right(), box.bottom()), BoxFace.rgb()) << "box " << k;
        EXPECT_EQ(image.pixel(box.left(), box.top()), BoxFace.rgb()) << "box " << k;
    }
}

// Gives the boxes three different numbers and looks for ink in each box by itself, then in the
// whole image. The second search matters because text that runs over into a gap would still pass
// the first one.
TEST_F(PosDisplayPaint, EachNumberIsDrawnInItsBox)
{
    FDisplay.SetBar(4);
    FDisplay.SetBeat(2);
    FDisplay.SetTick(119);
    const QImage image = Grab();
    // The listed colours are the ones the display paints apart from its text, so what is left
    // counts as the number. A frame or fill colour missing from this list would be taken for ink.
    const auto ink = [&](const QRect &within) { return InkBounds(image, {Face, BoxFace, BevelDark, BevelLight}, within); };
    for (int k = 0; k < 3; ++k) {
        const QRect box = FDisplay.BoxRect(k);
        const QRect inBox = ink(box);
        ASSERT_FALSE(inBox.isNull()) << "no number in box " << k;
        // Left-aligned: one pixel into the box, give or take side bearings.
        EXPECT_GE(inBox.left(), box.left() + 1);
        EXPECT_LE(inBox.left(), box.left() + 3);
    }
    // No ink anywhere but in the boxes.
    QRect all = ink(image.rect());
    EXPECT_TRUE(QRect(FDisplay.BoxRect(0).topLeft(), FDisplay.BoxRect(2).bottomRight()).contains(all))
        << RectText(all);
    // "119" is wider than "5".
    EXPECT_GT(ink(FDisplay.BoxRect(2)).width(), ink(FDisplay.BoxRect(0)).width());
}

// A bar number too wide for its box must be drawn in a smaller font rather than cut off. The box
// is (128 - 4) / 3 - 2 = 39 pixels wide here, and the numbers grow from one digit to ten.
TEST_F(PosDisplayPaint, LongBarNumbersAreShownWhole)
{
    // The display of the transport bar: bold 15-pixel figures in 128 x 24.
    QFont bold = FDisplay.font();
    bold.setPixelSize(15);
    bold.setBold(true);
    FDisplay.setFont(bold);
    FDisplay.resize(128, 24);
    FDisplay.SetAlignment(TAlignment::taCenter);
    FDisplay.SetBeat(3);
    FDisplay.SetTick(179);
    Grab();   // a hidden control takes its new size when it is first drawn
    const QRect box = FDisplay.BoxRect(0);
    ASSERT_GT(box.width(), 35);
    // The bars are stored from zero, so 9999 is shown as 10000, the first five-digit number. The
    // last value is the largest whose one-based number, 2147483647, still fits a 32-bit int. The
    // expected text is worked out in 64 bits, so the addition cannot overflow.
    for (int bar : {0, 9999, 99999, 180000, 9999999, 2147483646}) {
        SCOPED_TRACE(bar);
        FDisplay.SetBar(bar);
        const QString text = FDisplay.BoxText(0);
        EXPECT_EQ(text, QString::number(qint64(bar) + 1));
        const QFont font = FDisplay.BoxFont(0);
        const int width = QFontMetrics(font).horizontalAdvance(text);
        // BoxTextLeft and the text width are both checked, as a centred text that is too wide
        // would stick out on the left as well as on the right. The width has to be measured with
        // BoxFont, since the control's own font may be larger.
        EXPECT_GE(FDisplay.BoxTextLeft(0), box.left());
        EXPECT_LE(FDisplay.BoxTextLeft(0) + width, box.left() + box.width());
        // Short numbers keep the control's own font.
        EXPECT_EQ(font == FDisplay.font(), text.size() <= 4);
        // The ink of the number stays inside its box; nothing spills over
        // the frame or into the beat box.
        const QImage image = Grab();
        // The search stops before the frame of the beat box, which starts one pixel left of its
        // BoxRect. It still takes in the gap, so ink that leaves box 0 on the right is found and
        // fails the check below.
        const QRect ink = InkBounds(image, {Face, BoxFace, BevelDark, BevelLight}, QRect(0, 0, FDisplay.BoxRect(1).left() - 1, 24));
        ASSERT_FALSE(ink.isNull());
        EXPECT_TRUE(box.contains(ink)) << RectText(ink);
        if (text.size() > 4)
            EXPECT_GT(ink.width(), box.width() / 2) << "shrunk more than needed";
    }
}

// Compares the calculated text position with the painted one for each alignment. Left and right
// keep one pixel free at the edge, while centring halves the free space and rounds down. With a
// box of 31 pixels and a digit 8 wide, the text starts 1, 22 or 11 pixels into the box.
TEST_F(PosDisplayPaint, AlignmentPlacesTheNumbers)
{
    FDisplay.SetTick(7);
    const QRect box = FDisplay.BoxRect(2);
    const int textWidth = QFontMetrics(FDisplay.font()).horizontalAdvance(QStringLiteral("7"));
    EXPECT_EQ(FDisplay.BoxTextLeft(2), box.left() + 1);
    FDisplay.SetAlignment(TAlignment::taRightJustify);
    EXPECT_EQ(FDisplay.BoxTextLeft(2), box.left() + box.width() - textWidth - 1);
    const QRect right = InkBounds(Grab(), {Face, BoxFace, BevelDark, BevelLight}, box);
    FDisplay.SetAlignment(TAlignment::taCenter);
    EXPECT_EQ(FDisplay.BoxTextLeft(2), box.left() + (FDisplay.BoxWidth() - textWidth) / 2);
    const QRect centre = InkBounds(Grab(), {Face, BoxFace, BevelDark, BevelLight}, box);
    ASSERT_FALSE(right.isNull());
    ASSERT_FALSE(centre.isNull());
    EXPECT_LT(centre.left(), right.left());
    // The tolerance of 3 pixels is for the blank space a glyph carries at its sides, which makes
    // the middle of the ink differ from the middle of the text's advance width.
    EXPECT_NEAR((centre.left() + centre.right()) / 2, box.left() + box.width() / 2, 3);
    EXPECT_GE(right.right(), box.left() + box.width() - 5);
}

// The text is centred by font height and then moved down one pixel. With a box 18 high at y = 1
// and a font height of 14, the top is (18 - 14) / 2 + 1 + 1 = 4.
TEST_F(PosDisplayPaint, TextIsVerticallyCentredInTheBoxes)
{
    const int textHeight = QFontMetrics(FDisplay.font()).height();
    EXPECT_EQ(FDisplay.TextTop(), (FDisplay.BoxHeight() - textHeight) / 2 + FDisplay.BoxRect(0).top() + 1);
}

// Only the tick changes between the two images, so the difference must lie within box 2. An empty
// difference would mean that the new number was not painted, and a larger one that something else
// moved or changed.
TEST_F(PosDisplayPaint, NewPositionRepaintsTheNumbers)
{
    FDisplay.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FDisplay));
    const QImage before = Grab();
    FDisplay.SetTick(42);
    const QImage after = Grab();
    const QRect changed = DifferenceBounds(before, after);
    ASSERT_FALSE(changed.isNull());
    EXPECT_TRUE(FDisplay.BoxRect(2).contains(changed)) << RectText(changed);
}

// ---- mouse ----

// The display sits in a window, as on the transport bar.
class PosDisplayMouse : public ::testing::Test
{
protected:
    // The size, spacing and bevel match the painting tests, so the fixed coordinates below can be
    // read against boxes at x = 1-31, 36-66 and 71-101, y = 1-18. The window must be exposed
    // before a test sends input to the display.
    void SetUp() override
    {
        FWindow.resize(200, 50);
        FDisplay.move(10, 10);
        FDisplay.resize(105, 20);
        FDisplay.SetSpacing(2);
        FDisplay.SetBevelOuter(TBevelCut::bvLowered);
        FDisplay.SetOnBoxClicked([this](TPosDisplay *sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int box) {
            EXPECT_EQ(sender, &FDisplay);
            FClicks.push_back({button, shift, box});
        });
        FWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&FWindow));
    }

    // For box 1 this gives (51, 9), well away from the edges, so that tests about clicking do not
    // depend on the exact box limits.
    QPoint Centre(int box) const { return FDisplay.BoxRect(box).center(); }

    // Waits, within a generous bound, until at least n clicks have come.
    bool WaitForClicks(size_t n)
    {
        // qWait runs the event loop, which the repeat timer needs in order to fire. The loop gives
        // up after about 5 seconds and the method then returns false, so a timer that never fires
        // fails the test instead of hanging it.
        for (int waited = 0; FClicks.size() < n && waited < 5000; waited += 10)
            QTest::qWait(10);
        return FClicks.size() >= n;
    }

    const QPoint Gap{34, 10};   // between box 0 and box 1
    // The window must be declared before the display. Members are destroyed in reverse order, so
    // the display goes first and removes itself from its parent; the other way round, the window
    // would delete a child that is itself a member.
    QWidget FWindow;
    TestPosDisplay FDisplay{&FWindow};
    std::vector<Click> FClicks;
};

// WA_SetCursor tells whether the widget has a cursor of its own. Checking it in the gap proves
// that the position cursor was taken away again, not merely replaced by another shape.
TEST_F(PosDisplayMouse, HoverShowsThePositionCursor)
{
    QTest::mouseMove(&FDisplay, Centre(1));
    EXPECT_EQ(FDisplay.HoverBox(), 1);
    EXPECT_TRUE(FDisplay.testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(FDisplay.cursor().shape(), TPosDisplay::PositionCursor().shape());
    QTest::mouseMove(&FDisplay, Centre(2));
    EXPECT_EQ(FDisplay.HoverBox(), 2);
    QTest::mouseMove(&FDisplay, Gap);
    EXPECT_EQ(FDisplay.HoverBox(), -1);
    EXPECT_FALSE(FDisplay.testAttribute(Qt::WA_SetCursor));
}

// Here the display already has a cursor when the pointer enters a box. It must come back on
// leaving, so clearing the cursor in the gap is not enough.
TEST_F(PosDisplayMouse, LeavingABoxRestoresTheControlsOwnCursor)
{
    FDisplay.setCursor(Qt::CrossCursor);
    QTest::mouseMove(&FDisplay, Centre(0));
    EXPECT_EQ(FDisplay.cursor().shape(), TPosDisplay::PositionCursor().shape());
    QTest::mouseMove(&FDisplay, Gap);
    EXPECT_EQ(FDisplay.cursor().shape(), Qt::CrossCursor);
}

// Tries the pixels on both sides of a limit. Box 0 covers x = 1 to 31, so 31 is inside and 32 is
// on the frame; box 1 covers y = 1 to 18, so 19 is outside. Box 2 ends at 71 + 31 = 102, which no
// longer belongs to it.
TEST_F(PosDisplayMouse, BoxEdgesAreExclusiveAtTheFarSide)
{
    QTest::mouseMove(&FDisplay, {1, 10});
    EXPECT_EQ(FDisplay.HoverBox(), 0);
    QTest::mouseMove(&FDisplay, {31, 1});
    EXPECT_EQ(FDisplay.HoverBox(), 0);
    QTest::mouseMove(&FDisplay, {32, 10});
    EXPECT_EQ(FDisplay.HoverBox(), -1);
    QTest::mouseMove(&FDisplay, {36, 18});
    EXPECT_EQ(FDisplay.HoverBox(), 1);
    QTest::mouseMove(&FDisplay, {36, 19});
    EXPECT_EQ(FDisplay.HoverBox(), -1);
    QTest::mouseMove(&FDisplay, {101, 10});
    EXPECT_EQ(FDisplay.HoverBox(), 2);
    QTest::mouseMove(&FDisplay, {102, 10});
    EXPECT_EQ(FDisplay.HoverBox(), -1);
}

TEST_F(PosDisplayMouse, ClickReportsTheBoxAndButton)
{
    const struct {
        int Box;
        Qt::MouseButton Button;
        Qt::KeyboardModifiers Shift;
    } cases[] = {
        {0, Qt::LeftButton, {}},
        {1, Qt::RightButton, {}},
        {2, Qt::MiddleButton, {}},
        {1, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier},
    };
    for (const auto &c : cases) {
        FClicks.clear();
        QTest::mouseMove(&FDisplay, Centre(c.Box));
        QTest::mouseClick(&FDisplay, c.Button, c.Shift, Centre(c.Box));
        ASSERT_EQ(FClicks.size(), 1u) << "box " << c.Box;
        EXPECT_EQ(FClicks[0].Box, c.Box);
        EXPECT_EQ(FClicks[0].Button, c.Button);
        EXPECT_EQ(FClicks[0].Shift, c.Shift);
        // The pressed button is still reported after the release. The stopped timer, not this
        // value, shows that holding has ended.
        EXPECT_EQ(FDisplay.PressedButton(), c.Button);
        EXPECT_FALSE(FDisplay.BoxRepeatTimer()->isActive());
    }
}

// The press has to work out the box from its own position, as no move has set HoverBox beforehand.
TEST_F(PosDisplayMouse, PressWithoutAPrecedingMoveActsOnItsBox)
{
    QTest::mouseClick(&FDisplay, Qt::LeftButton, {}, Centre(2));
    ASSERT_EQ(FClicks.size(), 1u);
    EXPECT_EQ(FClicks[0].Box, 2);
}

TEST_F(PosDisplayMouse, PressOutsideTheBoxesDoesNothing)
{
    QTest::mouseMove(&FDisplay, Gap);
    QTest::mouseClick(&FDisplay, Qt::LeftButton, {}, Gap);
    EXPECT_TRUE(FClicks.empty());
    EXPECT_EQ(FDisplay.PressedButton(), Qt::NoButton);
}

// Hovering works without a handler, but the press neither records a button nor starts the timer,
// as there would be nobody to call.
TEST_F(PosDisplayMouse, PressWithoutAHandlerDoesNothing)
{
    FDisplay.SetOnBoxClicked(nullptr);
    QTest::mousePress(&FDisplay, Qt::LeftButton, {}, Centre(0));
    EXPECT_EQ(FDisplay.HoverBox(), 0);
    EXPECT_FALSE(FDisplay.BoxRepeatTimer()->isActive());
    EXPECT_EQ(FDisplay.PressedButton(), Qt::NoButton);
    QTest::mouseRelease(&FDisplay, Qt::LeftButton, {}, Centre(0));
}

TEST_F(PosDisplayMouse, HoldingRepeatsUntilRelease)
{
    QTest::mouseMove(&FDisplay, Centre(1));
    QTest::mousePress(&FDisplay, Qt::LeftButton, {}, Centre(1));
    ASSERT_EQ(FClicks.size(), 1u);   // at once
    EXPECT_TRUE(FDisplay.BoxRepeatTimer()->isActive());
    EXPECT_EQ(FDisplay.BoxRepeatTimer()->interval(), 300);
    // The press itself counts as the first click, so this needs two real timer ticks.
    ASSERT_TRUE(WaitForClicks(3));
    for (const Click &click : FClicks) {
        EXPECT_EQ(click.Box, 1);
        EXPECT_EQ(click.Button, Qt::LeftButton);
    }
    QTest::mouseRelease(&FDisplay, Qt::LeftButton, {}, Centre(1));
    EXPECT_FALSE(FDisplay.BoxRepeatTimer()->isActive());
    const size_t atRelease = FClicks.size();
    // 400 ms is longer than the longest repeat interval of 300 ms, so a timer left running would
    // add at least one click.
    QTest::qWait(400);
    EXPECT_EQ(FClicks.size(), atRelease);
}

// Each tick takes 100 ms off the interval until it reaches the floor of 50: 300, 200, 100, then 50
// from there on. The press and five ticks make six clicks, and the ticks report the button and
// modifiers of the press.
TEST_F(PosDisplayMouse, RepeatsSpeedUpTo50Milliseconds)
{
    QTest::mousePress(&FDisplay, Qt::RightButton, Qt::ShiftModifier, Centre(1));
    EXPECT_EQ(FDisplay.BoxRepeatTimer()->interval(), 300);
    for (int expected : {200, 100, 50, 50, 50}) {
        FDisplay.BoxRepeatTimerTimer();
        EXPECT_EQ(FDisplay.BoxRepeatTimer()->interval(), expected);
    }
    ASSERT_EQ(FClicks.size(), 6u);
    for (const Click &click : FClicks) {
        EXPECT_EQ(click.Box, 1);
        EXPECT_EQ(click.Button, Qt::RightButton);
        EXPECT_EQ(click.Shift, Qt::ShiftModifier);
    }
    QTest::mouseRelease(&FDisplay, Qt::RightButton, {}, Centre(1));
}

// The box is looked up at each tick and not kept from the press, so the second click reports box 2
// although the button went down in box 0.
TEST_F(PosDisplayMouse, RepeatsFollowThePointerToAnotherBox)
{
    QTest::mousePress(&FDisplay, Qt::LeftButton, {}, Centre(0));
    QTest::mouseMove(&FDisplay, Centre(2));
    EXPECT_EQ(FDisplay.HoverBox(), 2);
    FDisplay.BoxRepeatTimerTimer();
    ASSERT_EQ(FClicks.size(), 2u);
    EXPECT_EQ(FClicks[0].Box, 0);
    EXPECT_EQ(FClicks[1].Box, 2);
    QTest::mouseRelease(&FDisplay, Qt::LeftButton, {}, Centre(2));
}

TEST_F(PosDisplayMouse, LeavingTheBoxesWhileHoldingStopsTheRepeats)
{
    QTest::mouseMove(&FDisplay, Centre(1));
    QTest::mousePress(&FDisplay, Qt::LeftButton, {}, Centre(1));
    // Waiting for a second click makes sure that the repeats are really running before the pointer
    // leaves.
    ASSERT_TRUE(WaitForClicks(2));
    QTest::mouseMove(&FDisplay, Gap);
    EXPECT_FALSE(FDisplay.BoxRepeatTimer()->isActive());
    EXPECT_FALSE(FDisplay.testAttribute(Qt::WA_SetCursor));
    const size_t atLeave = FClicks.size();
    QTest::qWait(400);
    EXPECT_EQ(FClicks.size(), atLeave);
    // Coming back while still holding does not start them again.
    QTest::mouseMove(&FDisplay, Centre(1));
    QTest::qWait(400);
    EXPECT_EQ(FClicks.size(), atLeave);
    QTest::mouseRelease(&FDisplay, Qt::LeftButton, {}, Centre(1));
}

// A hidden display may not get the release, so hiding has to stop the timer by itself.
TEST_F(PosDisplayMouse, HidingWhileHoldingStopsTheRepeats)
{
    QTest::mousePress(&FDisplay, Qt::LeftButton, {}, Centre(0));
    ASSERT_TRUE(FDisplay.BoxRepeatTimer()->isActive());
    FDisplay.hide();
    EXPECT_FALSE(FDisplay.BoxRepeatTimer()->isActive());
    QTest::mouseRelease(&FDisplay, Qt::LeftButton, {}, Centre(0));
}

TEST_F(PosDisplayMouse, FailingHandlerStopsTheRepeatsAndPassesTheErrorOn)
{
    QTest::mousePress(&FDisplay, Qt::LeftButton, {}, Centre(0));
    ASSERT_TRUE(FDisplay.BoxRepeatTimer()->isActive());
    // The handler is swapped after the press, so the first click succeeds and only the tick fails.
    // The tick is called directly because an exception must not travel through Qt's event loop;
    // this way it reaches EXPECT_THROW.
    FDisplay.SetOnBoxClicked([](TPosDisplay *, Qt::MouseButton, Qt::KeyboardModifiers, int) {
        throw std::runtime_error("position out of range");
    });
    EXPECT_THROW(FDisplay.BoxRepeatTimerTimer(), std::runtime_error);
    EXPECT_FALSE(FDisplay.BoxRepeatTimer()->isActive());
    QTest::mouseRelease(&FDisplay, Qt::LeftButton, {}, Centre(0));
}

// The second press of a double click counts as a normal step too, so two quick clicks move the
// position twice. The double-click handler runs once, in addition to those two box clicks.
TEST_F(PosDisplayMouse, DoubleClickReportsItselfAndStepsTwice)
{
    int doubleClicks = 0;
    FDisplay.SetOnDblClick([&](TPosDisplay *sender) {
        EXPECT_EQ(sender, &FDisplay);
        ++doubleClicks;
    });
    // A double click arrives as press, release, double-click press, release.
    QTest::mouseClick(&FDisplay, Qt::LeftButton, {}, Centre(1));
    EXPECT_EQ(doubleClicks, 0);
    QTest::mouseDClick(&FDisplay, Qt::LeftButton, {}, Centre(1));
    QTest::mouseRelease(&FDisplay, Qt::LeftButton, {}, Centre(1));
    EXPECT_EQ(doubleClicks, 1);
    ASSERT_EQ(FClicks.size(), 2u);
    EXPECT_EQ(FClicks[1].Box, 1);
    EXPECT_FALSE(FDisplay.BoxRepeatTimer()->isActive());
}

} // namespace
