// SPDX-License-Identifier: GPL-3.0-or-later
// The bar view: bar layout over a song whose time signature changes, pixel to
// tick and back at several zooms, scrolling by whole bars, the play marker,
// the limits of the layout and the ruler it paints.
#include "controls/cmpBarControl.h"

#include "engine/unitBarPlaces.h"
#include "tests/engine/songFixtures.h"

#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr int PPQN = 96;

// PPQN 96: 4/4 for bars 1 and 2 (ticks 0 and 384), 3/4 for bars 3 and 4
// (768, 1056), 6/8 from bar 5 (1344, 1632, ...); tempo changes on the way,
// which the layout must pass over. A note on track 1 makes the song run to
// bar 40 or so.
class TSignatureSong : public TTestSong
{
public:
    TSignatureSong() : TTestSong(PPQN, 2)
    {
        Tempo(0, 500000);
        Signature(0, 4, 2);
        Signature(768, 3, 2);
        Tempo(900, 400000);
        Signature(1344, 6, 3);
        Short(1, 10000, 0x90, 60, 100);
        Short(1, 10100, 0x80, 60, 0);
    }
};

class BarControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Bars.resize(1000, 200);
        Bars.SetMidiData(&Song.Data);
        Bars.CalculateBarMap();
    }

    void Zoom(int qnWidth)
    {
        Bars.SetQNWidth(qnWidth);
        Bars.CalculateBarMap();
    }

    TSignatureSong Song;
    TBarControl Bars;
};

} // namespace

TEST_F(BarControlTest, LaysOutBarsByTheirSignatures)
{
    struct Expected {
        int Left, StartTick, Exponent, Beats, BeatWidth;
    };
    const Expected bars[] = {{0, 0, 2, 4, 32},      {128, 384, 2, 4, 32},  {256, 768, 2, 3, 32},
                             {352, 1056, 2, 3, 32}, {448, 1344, 3, 6, 16}, {544, 1632, 3, 6, 16}};
    ASSERT_GE(Bars.BarCount(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const TBarMapEntry &entry = Bars.BarMapEntry(i);
        EXPECT_EQ(entry.Left, bars[i].Left);
        EXPECT_EQ(entry.StartTick, bars[i].StartTick);
        EXPECT_EQ(entry.DenominatorExponent, bars[i].Exponent);
        EXPECT_EQ(entry.BeatsPerBar, bars[i].Beats);
        EXPECT_EQ(entry.BeatWidth, bars[i].BeatWidth);
    }
    // The last bar reaches the right edge; the scan ends a bar after it.
    const TBarMapEntry &last = Bars.BarMapEntry(Bars.BarCount() - 1);
    EXPECT_LT(last.Left, Bars.ViewRect().width());
    EXPECT_GE(last.Left + last.BeatsPerBar * last.BeatWidth, Bars.ViewRect().width());
    EXPECT_EQ(Bars.ScanEndTick(), last.StartTick + 2 * 288);
}

// A bar that a signature change cuts short (5/4 from the start, 3/4 from
// tick 384: the first bar has 4 of its 5 beats) is laid out with the beats
// it has, as the song's other views count them.
TEST(BarControlShortBar, ABarCutShortShowsTheBeatsItHas)
{
    TTestSong song(PPQN, 1);
    song.Signature(0, 5, 2);
    song.Signature(384, 3, 2);
    TBarControl bars;
    bars.resize(1000, 200);
    bars.SetMidiData(&song.Data);
    bars.CalculateBarMap();
    ASSERT_GE(bars.BarCount(), 3);
    EXPECT_EQ(bars.BarMapEntry(0).BeatsPerBar, BarShapeOf(&song.Data, 0).Beats);
    EXPECT_EQ(bars.BarMapEntry(0).BeatsPerBar, 4);
    EXPECT_EQ(bars.BarMapEntry(1).Left, 4 * 32);
    EXPECT_EQ(bars.BarMapEntry(1).StartTick, 384);
    EXPECT_EQ(bars.BarMapEntry(1).BeatsPerBar, 3);
    EXPECT_EQ(bars.XToTick(4 * 32 + 32), 384 + 96);
}

struct ConversionCase {
    int QNWidth;
    int X;
    int32_t Tick;   // XToTick(X)
    int BackX;      // TickToX(Tick)
    int Bar, Beat, BeatTick; // XToBarBeatTick(X)
};

class BarControlConversions : public BarControlTest, public ::testing::WithParamInterface<ConversionCase>
{
};

TEST_P(BarControlConversions, PixelToTickAndBack)
{
    const ConversionCase &c = GetParam();
    Zoom(c.QNWidth);
    EXPECT_EQ(Bars.XToTick(c.X), c.Tick);
    EXPECT_EQ(Bars.TickToX(c.Tick), c.BackX);
    const TCustomBarControl::TBarBeatTick place = Bars.XToBarBeatTick(c.X);
    EXPECT_EQ(place.Bar, c.Bar);
    EXPECT_EQ(place.Beat, c.Beat);
    EXPECT_EQ(place.Tick, c.BeatTick);
}

INSTANTIATE_TEST_SUITE_P(
    Zooms, BarControlConversions,
    ::testing::Values(
        // 4/4 at 32 pixels a quarter: bar 1 spans x 0 to 127.
        ConversionCase{32, 48, 144, 48, 1, 1, 48}, ConversionCase{32, 0, 0, 0, 1, 0, 0},
        // The start of bar 2 belongs to bar 1 going back: its right end.
        ConversionCase{32, 128, 384, 128, 2, 0, 0},
        // 3/4 (bar 3 from x 256, tick 768).
        ConversionCase{32, 300, 900, 300, 3, 1, 36}, ConversionCase{32, 351, 1053, 351, 3, 2, 93},
        // 6/8 (bar 5 from x 448, tick 1344): 16-pixel eighth-note beats of
        // 48 ticks.
        ConversionCase{32, 460, 1380, 460, 5, 0, 36}, ConversionCase{32, 470, 1410, 470, 5, 1, 18},
        // Truncation both ways loses a pixel.
        ConversionCase{32, 455, 1365, 454, 5, 0, 21},
        // 64 pixels a quarter: everything twice as wide.
        ConversionCase{64, 100, 150, 100, 1, 1, 54}, ConversionCase{64, 600, 900, 600, 3, 1, 36},
        ConversionCase{64, 920, 1380, 920, 5, 0, 36},
        // 4 pixels a quarter, the smallest zoom: 6/8 beats of 2 pixels.
        ConversionCase{4, 6, 144, 6, 1, 1, 48}, ConversionCase{4, 60, 1440, 60, 5, 2, 0},
        ConversionCase{4, 59, 1416, 58, 5, 1, 24},
        // 20 pixels: 24 ticks lose their remainder.
        ConversionCase{20, 31, 148, 30, 1, 1, 52}));

TEST_F(BarControlTest, BeatUnitsCountInTheirOwnTicks)
{
    // In 6/8 a tick inside the bar is counted in eighth-note beats.
    EXPECT_EQ(Bars.DenominatorAt(1400), 3);
    EXPECT_EQ(Bars.DenominatorAt(800), 2);
    // A bar start belongs to the bar before it.
    EXPECT_EQ(Bars.DenominatorAt(1344), 2);
    EXPECT_EQ(Bars.DenominatorAt(1345), 3);
}

TEST_F(BarControlTest, ZoomBelowFourPixelsIsIgnored)
{
    for (int value : {3, 2, 1, 0, -1, -32}) {
        Bars.SetQNWidth(value);
        EXPECT_EQ(Bars.QNWidth(), 32) << value;
    }
    Bars.SetQNWidth(4);
    EXPECT_EQ(Bars.QNWidth(), 4);
}

TEST(BarControl, WithoutASongEveryConversionIsZero)
{
    TBarControl bars;
    bars.resize(400, 100);
    EXPECT_EQ(bars.XToTick(100), 0);
    EXPECT_EQ(bars.TickToX(1000), 0);
    EXPECT_EQ(bars.DenominatorAt(1000), 0);
}

TEST_F(BarControlTest, AViewNarrowerThanABarLaysOutOneBar)
{
    Bars.resize(Bars.width() - Bars.ViewRect().width() + 50, 100);
    Bars.CalculateBarMap();
    EXPECT_EQ(Bars.BarCount(), 1);
    EXPECT_EQ(Bars.ScanEndTick(), 768);
    // Beyond the one bar the bar's own scale runs on.
    EXPECT_EQ(Bars.XToTick(200), 600);
}

TEST_F(BarControlTest, AVeryWideViewLaysOutAtMostSixtyFourBars)
{
    Bars.resize(6000, 200);
    Zoom(4);
    ASSERT_EQ(Bars.BarCount(), TCustomBarControl::MaxBars);
    const TBarMapEntry &last = Bars.BarMapEntry(TCustomBarControl::MaxBars - 1);
    // Bars 5 and on are 6/8 bars of 12 pixels and 288 ticks.
    EXPECT_EQ(last.StartTick, 1344 + 59 * 288);
    EXPECT_EQ(last.Left, 56 + 59 * 12);
    EXPECT_EQ(Bars.ScanEndTick(), last.StartTick + 2 * 288);
    // Conversions stay in the last laid-out bar's scale past it.
    EXPECT_EQ(Bars.XToTick(last.Left + 24), last.StartTick + 576);
    EXPECT_EQ(Bars.TickToX(last.StartTick + 576), last.Left + 24);
    // Painting such a view finishes.
    QImage image = Bars.grab().toImage();
    EXPECT_FALSE(image.isNull());
}

TEST(BarControl, ABeatUnderOnePixelWideNeitherStallsNorDividesByZero)
{
    // 4/32: at 4 pixels a quarter, a 32nd-note beat would be 0 pixels wide.
    TTestSong song(PPQN, 1);
    song.Signature(0, 4, 5);
    TBarControl bars;
    bars.resize(800, 100);
    bars.SetMidiData(&song.Data);
    bars.SetQNWidth(4);
    bars.CalculateBarMap();
    ASSERT_GT(bars.BarCount(), 0);
    EXPECT_LE(bars.BarCount(), TCustomBarControl::MaxBars);
    const TBarMapEntry &first = bars.BarMapEntry(0);
    EXPECT_EQ(first.BeatWidth, 1);
    // One pixel stands for one beat of 12 ticks.
    EXPECT_EQ(bars.XToTick(1), 12);
    EXPECT_EQ(bars.XToTick(6), 48 + 24);
    // Back to pixels the beat's part of a pixel is lost: bar 2's left edge.
    EXPECT_EQ(bars.TickToX(72), 4);
    const TCustomBarControl::TBarBeatTick place = bars.XToBarBeatTick(6);
    EXPECT_EQ(place.Bar, 2);
    EXPECT_EQ(place.Beat, 2);
    EXPECT_EQ(place.Tick, 0);
    EXPECT_FALSE(bars.grab().toImage().isNull());
}

TEST_F(BarControlTest, LeftPositionSnapsToTheStartOfItsBar)
{
    Bars.SetLeftPosition(1000);
    EXPECT_EQ(Bars.LeftPosition(), 1000);
    EXPECT_EQ(Bars.ViewPosition().Position(), 768);
    EXPECT_EQ(Bars.HorzScrollBar()->value(), 2);
    Bars.CalculateBarMap();
    EXPECT_EQ(Bars.BarMapEntry(0).StartTick, 768);
    EXPECT_EQ(Bars.XToTick(0), 768);
    // Bar numbers count from the first visible bar.
    EXPECT_EQ(Bars.XToBarBeatTick(10).Bar, 3);
}

TEST_F(BarControlTest, UserScrollingMovesTheViewButNotLeftPosition)
{
    Bars.SetLeftPosition(500);
    Bars.HorzScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(Bars.ViewPosition().Bar(), 2);
    EXPECT_EQ(Bars.ViewPosition().Position(), 768);
    EXPECT_EQ(Bars.LeftPosition(), 500);
}

TEST_F(BarControlTest, ArrowKeysScrollByBarsHomeAndEndToTheEnds)
{
    Bars.show();
    QTest::keyClick(&Bars, Qt::Key_Right);
    QTest::keyClick(&Bars, Qt::Key_Right);
    EXPECT_EQ(Bars.ViewPosition().Position(), 768);
    QTest::keyClick(&Bars, Qt::Key_Left);
    EXPECT_EQ(Bars.ViewPosition().Position(), 384);
    QTest::keyClick(&Bars, Qt::Key_End);
    // Tick 10100 lies in the 6/8 bar that starts at 1344 + 30 x 288.
    EXPECT_EQ(Bars.HorzScrollBar()->value(), 4 + 30);
    EXPECT_EQ(Bars.ViewPosition().Position(), 1344 + 30 * 288);
    QTest::keyClick(&Bars, Qt::Key_Home);
    EXPECT_EQ(Bars.ViewPosition().Position(), 0);

    const int octave = Bars.VertScrollBar()->value();
    QTest::keyClick(&Bars, Qt::Key_Down);
    EXPECT_EQ(Bars.VertScrollBar()->value(), octave + 1);
    QTest::keyClick(&Bars, Qt::Key_Up);
    EXPECT_EQ(Bars.VertScrollBar()->value(), octave);
}

TEST_F(BarControlTest, TheMarkerFollowsThePlayPositionAndPagesOnAtTheRightEdge)
{
    Bars.SetActivePosition(144);
    EXPECT_EQ(Bars.MarkerX(), 48);
    EXPECT_EQ(Bars.ActivePosition(), 144);
    EXPECT_EQ(Bars.LeftPosition(), 0);

    // Beyond the right edge: the view scrolls to the position's bar.
    const int32_t far = 1344 + 20 * 288 + 100;
    ASSERT_GT(Bars.TickToX(far), Bars.ViewRect().width());
    Bars.SetActivePosition(far);
    EXPECT_EQ(Bars.LeftPosition(), far);
    EXPECT_EQ(Bars.ViewPosition().Position(), 1344 + 20 * 288);
    EXPECT_EQ(Bars.HorzScrollBar()->value(), 24);
    Bars.CalculateBarMap();
    EXPECT_EQ(Bars.BarMapEntry(0).StartTick, 1344 + 20 * 288);
    // 100 ticks into a 6/8 bar at 16 pixels an eighth.
    EXPECT_EQ(Bars.TickToX(far), 32);

    // The user scrolls: the marker goes until the position moves again.
    Bars.HorzScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(Bars.MarkerX(), -1);
}

TEST_F(BarControlTest, PressAndReleaseReportTheTicksUnderThePointer)
{
    std::vector<int32_t> starts, ends;
    Bars.OnStartSelection = [&](QObject *sender, int32_t pos) {
        EXPECT_EQ(sender, &Bars);
        starts.push_back(pos);
    };
    Bars.OnEndSelection = [&](QObject *, int32_t pos) { ends.push_back(pos); };
    Bars.show();
    QTest::mousePress(&Bars, Qt::LeftButton, {}, QPoint(48, 20));
    QTest::mouseRelease(&Bars, Qt::LeftButton, {}, QPoint(300, 20));
    // The right button selects nothing.
    QTest::mouseClick(&Bars, Qt::RightButton, {}, QPoint(100, 20));
    EXPECT_EQ(starts, std::vector<int32_t>{144});
    EXPECT_EQ(ends, std::vector<int32_t>{900});
}

TEST_F(BarControlTest, MouseMovesReportBarBeatAndTick)
{
    std::vector<TCustomBarControl::TBarBeatTick> seen;
    Bars.OnMouseMoved = [&](QObject *, int32_t bar, int32_t beat, int32_t tick) {
        seen.push_back({bar, beat, tick});
    };
    Bars.show();
    seen.clear();
    QTest::mouseMove(&Bars, QPoint(300, 20));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().Bar, 3);
    EXPECT_EQ(seen.back().Beat, 1);
    EXPECT_EQ(seen.back().Tick, 36);
}

TEST_F(BarControlTest, APaintBeforeThePointerCameReportsNoPlace)
{
    int reports = 0;
    Bars.OnMouseMoved = [&](QObject *, int32_t, int32_t, int32_t) { ++reports; };
    EXPECT_FALSE(Bars.grab().isNull());
    EXPECT_EQ(reports, 0);
}

TEST_F(BarControlTest, TheFirstShowingReportsTheVerticalPosition)
{
    std::vector<std::pair<QObject *, int>> calls;
    Bars.OnScroll = [&](QObject *sender, int, int pos) { calls.push_back({sender, pos}); };
    Bars.show();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, nullptr);
    EXPECT_EQ(calls[0].second, 7);
    Bars.VertScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].first, &Bars);
    EXPECT_EQ(calls[1].second, 8);
}

TEST_F(BarControlTest, PaintsRulerBarLinesBeatTicksAndMarker)
{
    Bars.SetColor(Qt::white);
    Bars.SetActivePosition(1100);
    const int markerX = Bars.TickToX(1100);
    ASSERT_EQ(markerX, 366);
    const QImage image = Bars.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int rulerTop = Bars.RulerTop();
    const QColor face = Bars.palette().color(QPalette::Button);
    // Contents white, ruler button face, the ruler's top line black.
    EXPECT_EQ(QColor(image.pixel(10, 10)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(10, rulerTop + 12)), face);
    EXPECT_EQ(QColor(image.pixel(10, rulerTop)), QColor(Qt::black));
    // A bar line at each bar's left edge from the top through the ruler,
    // none at the first bar's.
    for (int x : {128, 256, 352, 448}) {
        EXPECT_EQ(QColor(image.pixel(x, 5)), QColor(Qt::black)) << x;
        EXPECT_EQ(QColor(image.pixel(x, rulerTop + 14)), QColor(Qt::black)) << x;
    }
    EXPECT_EQ(QColor(image.pixel(0, 5)), QColor(Qt::white));
    // Beat ticks hang 6 pixels into the ruler: 4/4 beats and 6/8 beats.
    for (int x : {32, 96, 160, 464, 480}) {
        EXPECT_EQ(QColor(image.pixel(x, rulerTop + 6)), QColor(Qt::black)) << x;
        EXPECT_EQ(QColor(image.pixel(x, rulerTop + 7)), face) << x;
        EXPECT_EQ(QColor(image.pixel(x, 5)), QColor(Qt::white)) << x;
    }
    // The marker, red, from the top to the bottom of the view.
    EXPECT_EQ(QColor(image.pixel(markerX, 5)), QColor(Qt::red));
    EXPECT_EQ(QColor(image.pixel(markerX, rulerTop - 1)), QColor(Qt::red));
    // Bar 1's number is drawn centred in bar 1, on the ruler.
    bool numberInked = false;
    for (int x = 50; x < 78 && !numberInked; ++x)
        for (int y = rulerTop + 3; y < rulerTop + 16; ++y)
            numberInked |= QColor(image.pixel(x, y)) != face;
    EXPECT_TRUE(numberInked);
}
