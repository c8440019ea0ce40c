// SPDX-License-Identifier: GPL-3.0-or-later
// The tempo map: its vertical scale, the points it collects for a song with
// tempo changes (in quarter-note and eighth-note bars), the step graph it
// paints, and its window with the stretcher buttons.
#include "tests/controls/displayPixels.h"
#include "tests/engine/songFixtures.h"
#include "tests/windows/appFixtures.h"
#include "tests/windows/modalDialogs.h"

#include "controls/cmpTempoMap.h"
#include "controls/cmpTimerSpeedButton.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpSongSession.h"
#include "windows/fmMapPoint.h"
#include "windows/fmTempoMap.h"
#include "controls/cmpSpinBox.h"
#include <QPushButton>

#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr int PPQN = 96;

// Sizes the map so that its contents area (above the ruler) is height high.
void SizeContents(TCustomBarControl &map, int width, int height)
{
    map.resize(width, 400);
    const int extra = map.height() - map.ViewRect().height();
    map.resize(width, height + TCustomBarControl::RulerHeight + extra);
    map.CalculateBarMap();
}

// PPQN 96: 120 bpm at 0, 240 bpm (250000 us) from bar 2 (tick 384), 6/8 and
// half a second a quarter again from bar 3 (tick 768).
class TTempoSong : public TTestSong
{
public:
    TTempoSong() : TTestSong(PPQN, 2)
    {
        Tempo(0, 500000);
        Signature(0, 4, 2);
        Tempo(384, 250000);
        Signature(768, 6, 3);
        Tempo(768, 500000);
        Short(1, 5000, 0x90, 60, 100);
        Short(1, 5100, 0x80, 60, 0);
    }
};

} // namespace

TEST(TempoMap, ScaleOfTheContentsArea)
{
    TTempoMap map;
    SizeContents(map, 600, 300);
    ASSERT_EQ(map.RulerTop(), 300);
    EXPECT_EQ(map.MaxTempo(), 300);
    EXPECT_EQ(map.VertScrollBar()->value(), 150);
    EXPECT_EQ(map.VertScrollBar()->maximum(), 300);
    // The scale spans the 288 pixels below the top margin of 12, so that a
    // square and its value at 300 are drawn whole.
    EXPECT_EQ(map.LevelOf(120), 12 + 288 - 259 + 144); // 270 x 288 / 300 is 259.2
    EXPECT_EQ(map.LevelOf(0), 300);
    EXPECT_EQ(map.LevelOf(300), 12);
    EXPECT_EQ(map.ValueAtY(map.LevelOf(120)), 120);
    EXPECT_EQ(map.ValueAtY(map.LevelOf(300)), 300);
    EXPECT_EQ(map.ValueAtY(299), TTempoMap::MinBpm);
    // A smaller scroll position moves the graph down.
    map.VertScrollBar()->setValue(140);
    EXPECT_EQ(map.LevelOf(120), 12 + 288 - 250 + 144); // 260 x 288 / 300 is 249.6
    EXPECT_EQ(map.ValueAtY(map.LevelOf(120)), 120);
}

TEST(TempoMap, ASongWithoutTempoChangesIsOneLineAtOneHundred)
{
    TTestSong song(PPQN, 1);
    TTempoMap map;
    SizeContents(map, 600, 300);
    map.SetMidiData(&song.Data);
    map.CalculateBarMap();
    EXPECT_EQ(map.MapPointCount(), 0);
    EXPECT_EQ(map.StartLevel(), map.LevelOf(100));
}

TEST(TempoMap, PointsOfTheTempoChangesInView)
{
    TTempoSong song;
    TTempoMap map;
    SizeContents(map, 600, 300);
    map.SetMidiData(&song.Data);
    map.CalculateBarMap();
    ASSERT_EQ(map.MapPointCount(), 3);
    struct Expected
    {
        int32_t Tick;
        int X, Bpm;
    } expected[] = {{0, 0, 120}, {384, 128, 240}, {768, 256, 240}};
    for (int i = 0; i < 3; ++i) {
        const TMapPoint &point = map.MapPoint(i);
        EXPECT_EQ(point.Event->Time, expected[i].Tick);
        EXPECT_EQ(point.X, expected[i].X);
        EXPECT_EQ(point.Y, map.LevelOf(expected[i].Bpm)) << i;
        // The selection is 0 to 0 at first: empty.
        EXPECT_FALSE(point.Selected) << i;
    }
    // Half a second a quarter at the start of a 6/8 bar stands at 240.
    EXPECT_EQ(map.MapPoint(2).Y, map.LevelOf(240));
    EXPECT_EQ(map.StartLevel(), map.LevelOf(100));

    // The selection marks the points inside it, from its start up to but
    // not including its end: a selection from one bar line to the next
    // leaves out the change on the next bar line.
    map.SetSelStart(384, true);
    map.SetSelEnd(768, true);
    map.CalculateBarMap();
    EXPECT_FALSE(map.MapPoint(0).Selected);
    EXPECT_TRUE(map.MapPoint(1).Selected);
    EXPECT_FALSE(map.MapPoint(2).Selected);
}

TEST(TempoMap, AChangeBeforeTheViewSetsTheLevelAtTheLeftEdge)
{
    TTempoSong song;
    TTempoMap map;
    SizeContents(map, 600, 300);
    map.SetMidiData(&song.Data);
    map.SetLeftPosition(400); // bar 2, from tick 384
    map.CalculateBarMap();
    EXPECT_EQ(map.StartLevel(), map.LevelOf(120));
    ASSERT_EQ(map.MapPointCount(), 2);
    EXPECT_EQ(map.MapPoint(0).X, 0);
    EXPECT_EQ(map.MapPoint(0).Y, map.LevelOf(240));
}

TEST(TempoMap, AtMost512PointsAreCollected)
{
    TTestSong song(960, 1);
    for (int i = 0; i < 600; ++i)
        song.Tempo(i, 400000 + i * 100);
    TTempoMap map;
    SizeContents(map, 600, 300);
    map.SetMidiData(&song.Data);
    map.CalculateBarMap();
    EXPECT_EQ(map.MapPointCount(), MaxMapPoints);
    EXPECT_EQ(map.MapPoint(511).Event->Time, 511);
}

TEST(TempoMap, PaintsTheStepGraphWithSquares)
{
    TTempoSong song;
    TTempoMap map;
    SizeContents(map, 600, 300);
    map.SetMidiData(&song.Data);
    map.SetColor(Qt::white);
    map.SetSelStart(384, false);
    map.SetSelEnd(385, false);
    const QImage image = map.grab().toImage();
    map.CalculateBarMap();
    const TMapPoint &first = map.MapPoint(1);  // selected: silver
    const TMapPoint &second = map.MapPoint(2); // not selected: white
    const QRgb black = qRgb(0, 0, 0), silver = qRgb(192, 192, 192), white = qRgb(255, 255, 255);
    // Outline at X - 3 and Y - 3, filling inside.
    EXPECT_EQ(image.pixel(first.X - 3, first.Y + 1), black);
    EXPECT_EQ(image.pixel(first.X - 2, first.Y + 1), silver);
    EXPECT_EQ(image.pixel(second.X + 1, second.Y - 3), black);
    EXPECT_EQ(image.pixel(second.X + 1, second.Y + 1), white);
    // The level between the points, and the vertical jump at the second.
    EXPECT_EQ(image.pixel(64, map.LevelOf(120)), black);
    EXPECT_EQ(image.pixel(first.X, (map.LevelOf(120) + first.Y) / 2), black);
    // The last level runs on to the right edge.
    EXPECT_EQ(image.pixel(map.ViewRect().width() - 2, second.Y), black);
}

TEST(TempoMap, MaxTempoKeepsThePositionAndStaysAboveZero)
{
    TTempoMap map;
    SizeContents(map, 600, 300);
    map.SetMaxTempo(200);
    EXPECT_EQ(map.VertScrollBar()->maximum(), 200);
    EXPECT_EQ(map.VertScrollBar()->value(), 150);
    map.SetMaxTempo(0);
    EXPECT_EQ(map.MaxTempo(), TTempoMap::MinMaxTempo);
    map.SetMaxTempo(-40);
    EXPECT_EQ(map.MaxTempo(), TTempoMap::MinMaxTempo);
    // The position stays within the shorter range.
    EXPECT_EQ(map.VertScrollBar()->value(), 10);
    EXPECT_EQ(map.LevelOf(0), 12 + 288 - 10 * 288 / 10 + 144);
}

TEST(TempoMap, TemposOfExtremeBeatUnitsStayAboveTheArea)
{
    // In the beats of a 2^17 note (a signature a song at 32,768 or more
    // ticks a quarter note can hold), a tempo runs to billions of beats a
    // minute: far above the top of the area, never wrapped round below it.
    TTempoMap map;
    SizeContents(map, 600, 300);
    for (int msPerQuarter : {600, 200, 20, 1}) {
        SCOPED_TRACE(msPerQuarter);
        const int bpm = TempoToBpm(msPerQuarter, 17);
        ASSERT_GT(bpm, 300);
        EXPECT_LE(map.LevelOf(bpm), 0);
        EXPECT_GE(map.LevelOf(bpm), -16);
    }
    map.VertScrollBar()->setValue(0);
    EXPECT_LE(map.LevelOf(std::numeric_limits<int>::max()), 0);
}

namespace {

class TempoMapFormTest : public AppTest::TMainFormTest
{
protected:
    TTempoMapForm *OpenTempoMap()
    {
        const int before = int(Form->ChildWindows().size());
        Form->ViewTempoMapClick();
        if (int(Form->ChildWindows().size()) != before + 1)
            return nullptr;
        return dynamic_cast<TTempoMapForm *>(Form->ChildWindows().back());
    }
};

} // namespace

TEST_F(TempoMapFormTest, OpensOnTrackZeroWithItsMargin)
{
    AutoSynchronize = false;
    TMainForm &form = Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 4}}))});
    form.SetCurrentTrack(9); // no such track: the tempo map opens all the same
    TTempoMapForm *window = OpenTempoMap();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Control - Track 0 - Tempo Map");
    TTempoMap *map = window->TempoMap1();
    EXPECT_EQ(map->Track(), 0);
    EXPECT_EQ(map->QNWidth(), 32);
    EXPECT_EQ(map->Color(), QColor(Qt::white));
    EXPECT_EQ(window->pnlLeftMargin()->height(), map->RulerTop() + 1);
    EXPECT_EQ(window->DStretcher()->y(), window->pnlLeftMargin()->height() - window->DStretcher()->height() - 1);
    map->CalculateBarMap();
    ASSERT_EQ(map->MapPointCount(), 1);
    EXPECT_EQ(map->MapPoint(0).Y, map->LevelOf(120));

    // Resizing keeps the margin at the ruler.
    window->resize(window->width(), window->height() + 60);
    EXPECT_EQ(window->pnlLeftMargin()->height(), map->RulerTop() + 1);
}

TEST_F(TempoMapFormTest, StretchersZoomBothAxes)
{
    AutoSynchronize = false;
    Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 4}}))});
    TTempoMapForm *window = OpenTempoMap();
    ASSERT_NE(window, nullptr);
    TTempoMap *map = window->TempoMap1();
    QTest::mouseClick(window->UStretcher(), Qt::LeftButton);
    EXPECT_EQ(map->MaxTempo(), 290);
    QTest::mouseClick(window->DStretcher(), Qt::LeftButton);
    QTest::mouseClick(window->DStretcher(), Qt::LeftButton);
    EXPECT_EQ(map->MaxTempo(), 310);
    QTest::mouseClick(window->RStretcher(), Qt::LeftButton);
    EXPECT_EQ(map->QNWidth(), 33);
    QTest::mouseClick(window->LStretcher(), Qt::LeftButton);
    QTest::mouseClick(window->LStretcher(), Qt::LeftButton);
    EXPECT_EQ(map->QNWidth(), 31);

    // Holding the button repeats, 10 at a time, and stops at the bound.
    QTest::mousePress(window->UStretcher(), Qt::LeftButton);
    EXPECT_TRUE(AppTest::WaitFor([&] { return map->MaxTempo() <= 250; }));
    QTest::mouseRelease(window->UStretcher(), Qt::LeftButton);
    EXPECT_EQ((310 - map->MaxTempo()) % 10, 0);
    for (int i = 0; i < 40; ++i)
        window->UStretcherClick();
    EXPECT_EQ(map->MaxTempo(), TTempoMap::MinMaxTempo);
}

TEST_F(TempoMapFormTest, FollowsThePlayPositionAndTheSelection)
{
    AutoSynchronize = true;
    TMainForm &form = Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 40}}))});
    TTempoMapForm *window = OpenTempoMap();
    ASSERT_NE(window, nullptr);
    form.SetSelectionStart(180);
    form.SetSelectionEnd(720);
    form.MidiPlayer().SetPosition(360);
    form.UpdateDisplays();
    TTempoMap *map = window->TempoMap1();
    EXPECT_EQ(map->ActivePosition(), 360);
    EXPECT_EQ(map->SelStart(), 180);
    EXPECT_EQ(map->SelEnd(), 720);
}

namespace {

// Tick and microseconds per quarter of each tempo change of a track.
std::vector<std::pair<int32_t, int>> Tempos(const TMidiTrackStream &track)
{
    std::vector<std::pair<int32_t, int>> tempos;
    for (int i = 0; i < track.EventCount(); ++i) {
        const TTrackEvent *event = track.GetEvent(i);
        const uint8_t *block = event->Data.Status == Midi::Meta ? track.BlockData(event) : nullptr;
        if (block && block[0] == Midi::MetaTempo)
            tempos.emplace_back(event->Time, block[1] << 16 | block[2] << 8 | block[3]);
    }
    return tempos;
}

using TTempos = std::vector<std::pair<int32_t, int>>;

} // namespace

TEST_F(TempoMapFormTest, DraggingASquareSetsTheTempoOnReleaseAndThePlayerFollowsWhilePlaying)
{
    AutoSynchronize = false;
    TMainForm &form = Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 40}}))});
    TTempoMapForm *window = OpenTempoMap();
    ASSERT_NE(window, nullptr);
    TTempoMap *map = window->TempoMap1();
    TMidiTrackStream &control = *form.MidiData().GetTrack(0);
    ASSERT_EQ(Tempos(control), (TTempos{{0, 500000}}));
    form.btnPlay->click();
    ASSERT_TRUE(AppTest::WaitFor([&] { return form.MidiPlayer().Position() > 0; }));

    map->CalculateBarMap();
    const QPoint square(map->MapPoint(0).X + 1, map->MapPoint(0).Y);
    QTest::mouseMove(map, square);
    QTest::mousePress(map, Qt::LeftButton, {}, square);
    // The tempo follows the pointer, whole beats a minute, shown beside it;
    // the song changes only at the release.
    QTest::mouseMove(map, QPoint(square.x(), map->LevelOf(135)));
    QTest::mouseMove(map, QPoint(square.x(), map->LevelOf(150)));
    EXPECT_TRUE(map->Dragging());
    EXPECT_EQ(map->DragValue(), 150);
    const QImage image = map->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int tipPixels = 0;
    for (int y = std::max(0, map->LevelOf(150) - 30); y < map->LevelOf(150); ++y)
        for (int x = square.x() + 8; x < square.x() + 60; ++x)
            tipPixels += image.pixel(x, y) == qRgb(255, 255, 225);
    EXPECT_GT(tipPixels, 50) << "the value beside the pointer";
    EXPECT_EQ(Tempos(control), (TTempos{{0, 500000}}));
    QTest::mouseRelease(map, Qt::LeftButton, {}, QPoint(square.x(), map->LevelOf(150)));
    EXPECT_EQ(Tempos(control), (TTempos{{0, 400000}}));
    EXPECT_TRUE(form.MidiData().IsModified());
    // The playing player runs at the new tempo at once.
    int32_t ms = 0, exponent = 0;
    form.MidiPlayer().GetTempo(ms, exponent);
    EXPECT_EQ(ms, 400);
    form.btnStop->click();

    // A press that does not move changes nothing; dragged far beyond the
    // top the tempo stops at 1,000.
    map->CalculateBarMap();
    const QPoint moved(map->MapPoint(0).X + 1, map->MapPoint(0).Y);
    QTest::mousePress(map, Qt::LeftButton, {}, moved);
    QTest::mouseRelease(map, Qt::LeftButton, {}, moved);
    EXPECT_EQ(Tempos(control), (TTempos{{0, 400000}}));
    map->VertScrollBar()->setValue(0);
    map->CalculateBarMap();
    const QPoint low(map->MapPoint(0).X + 1, map->MapPoint(0).Y);
    QTest::mousePress(map, Qt::LeftButton, {}, low);
    QTest::mouseMove(map, QPoint(low.x(), low.y() - 100));
    QTest::mouseMove(map, QPoint(low.x(), -3000));
    EXPECT_EQ(map->DragValue(), TTempoMap::MaxBpm);
    QTest::mouseRelease(map, Qt::LeftButton, {}, QPoint(low.x(), -3000));
    EXPECT_EQ(Tempos(control), (TTempos{{0, 60000}}));
}

TEST_F(TempoMapFormTest, ADoubleClickInsertsAChangeOnTheGridAndDeleteRemovesThePickedOne)
{
    AutoSynchronize = false;
    TMainForm &form = Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 40}}))});
    TTempoMapForm *window = OpenTempoMap();
    ASSERT_NE(window, nullptr);
    TTempoMap *map = window->TempoMap1();
    TMidiTrackStream &control = *form.MidiData().GetTrack(0);
    EXPECT_EQ(window->cbGrid()->currentText(), QStringLiteral("1/16"));
    map->CalculateBarMap();
    // x 130 is tick 731, on the 1/16 grid (45 ticks) 720.
    const QPoint empty(130, map->LevelOf(90));
    QTest::mouseMove(map, empty);
    QTest::mouseDClick(map, Qt::LeftButton, {}, empty);
    EXPECT_EQ(Tempos(control), (TTempos{{0, 500000}, {720, 666667}}));
    map->CalculateBarMap();
    ASSERT_EQ(map->MapPointCount(), 2);
    EXPECT_EQ(map->MapPoint(1).Value, 90);
    // The new change is picked; Delete removes it, and with nothing picked
    // Delete does nothing.
    map->setFocus();
    QTest::keyClick(map, Qt::Key_Delete);
    EXPECT_EQ(Tempos(control), (TTempos{{0, 500000}}));
    QTest::keyClick(map, Qt::Key_Delete);
    EXPECT_EQ(Tempos(control), (TTempos{{0, 500000}}));
    // A click on a square picks it as well.
    map->CalculateBarMap();
    const QPoint first(map->MapPoint(0).X + 1, map->MapPoint(0).Y);
    QTest::mouseClick(map, Qt::LeftButton, {}, first);
    EXPECT_EQ(map->PickedEvent(), map->MapPoint(0).Event);
    QTest::keyClick(map, Qt::Key_Delete);
    EXPECT_TRUE(Tempos(control).empty());
}

TEST_F(TempoMapFormTest, TheValuesAreWrittenBesideTheStepsAndOnTheScale)
{
    AutoSynchronize = false;
    Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 4}}))});
    TTempoMapForm *window = OpenTempoMap();
    ASSERT_NE(window, nullptr);
    TTempoMap *map = window->TempoMap1();
    map->CalculateBarMap();
    const QImage image = map->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const TMapPoint &point = map->MapPoint(0);
    // Ink right of the square, level with it: "120".
    const QRect beside(point.X + 4, point.Y - 8, 24, 12);
    EXPECT_FALSE(InkBounds(image, {Qt::white, Qt::black}, beside).isNull());
    // Written just above the step's line, which would hide a minus sign.
    const QRect text = InkBounds(image, {Qt::white, Qt::black}, QRect(point.X + 4, point.Y - 16, 40, 30));
    EXPECT_LT(text.bottom(), point.Y) << "the value lies across the line";
    // The margin's scale labels 0 to 300 in steps, the top one whole.
    const QImage margin = window->pnlLeftMargin()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int dark = 0;
    for (int y = 0; y < margin.height(); ++y)
        for (int x = 0; x < margin.width() - 3; ++x)
            dark += qGray(margin.pixel(x, y)) < 90;
    EXPECT_GT(dark, 40);
    // With the scale up at 300, the square at the top of the area is whole.
    EXPECT_GE(map->LevelOf(300) - 3, 0);
}

TEST_F(TempoMapFormTest, TheInsertKeyAndADoubleClickOnAChangeTypeItsPlaceAndTempo)
{
    AutoSynchronize = false;
    TMainForm &form = Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 40}}))});
    TTempoMapForm *window = OpenTempoMap();
    ASSERT_NE(window, nullptr);
    TTempoMap *map = window->TempoMap1();
    const TMidiTrackStream &control = *form.MidiData().GetTrack(0);
    // Insert: at the play position (the start) with the tempo there.
    int shownBar = 0, shownBpm = 0;
    AppTest::TModalDriver<TMapPointForm> insert([&](TMapPointForm *dialog) {
        shownBar = dialog->edBar->value();
        shownBpm = dialog->edValue->value();
        dialog->edBar->setValue(5);
        dialog->edValue->setValue(100);
        dialog->btnOK->click();
    });
    map->setFocus();
    QTest::keyClick(map, Qt::Key_Insert);
    EXPECT_TRUE(insert.Ran());
    EXPECT_EQ(shownBar, 1);
    EXPECT_EQ(shownBpm, 120);
    // Bar 5 of 720 ticks each, exactly 100 beats a minute.
    EXPECT_EQ(Tempos(control), (TTempos{{0, 500000}, {2880, 600000}}));

    // A double click on the first change: another beat, 97 beats a minute.
    map->CalculateBarMap();
    ASSERT_EQ(map->MapPointCount(), 2);
    const QPoint square(map->MapPoint(0).X + 1, map->MapPoint(0).Y);
    AppTest::TModalDriver<TMapPointForm> edit([&](TMapPointForm *dialog) {
        shownBar = dialog->edBar->value();
        shownBpm = dialog->edValue->value();
        dialog->edBeat->setValue(2);
        dialog->edValue->setValue(97);
        dialog->btnOK->click();
    });
    QTest::mouseMove(map, square);
    QTest::mouseDClick(map, Qt::LeftButton, {}, square);
    EXPECT_TRUE(edit.Ran());
    EXPECT_EQ(shownBar, 1);
    EXPECT_EQ(shownBpm, 120);
    EXPECT_EQ(Tempos(control), (TTempos{{180, 618557}, {2880, 600000}}));
    // One step of the history.
    ASSERT_TRUE(form.Session().Undo());
    EXPECT_EQ(Tempos(control), (TTempos{{0, 500000}, {2880, 600000}}));

    // Cancel changes nothing.
    AppTest::TModalDriver<TMapPointForm> cancel([](TMapPointForm *dialog) {
        dialog->edValue->setValue(200);
        dialog->btnCancel->click();
    });
    QTest::keyClick(map, Qt::Key_Insert);
    EXPECT_TRUE(cancel.Ran());
    EXPECT_EQ(Tempos(control), (TTempos{{0, 500000}, {2880, 600000}}));
}
