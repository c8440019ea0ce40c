// SPDX-License-Identifier: GPL-3.0-or-later
// The controller map: its vertical scale, the points of one controller
// (any channel), the level before the view, and its window with the
// controller named in the caption and chosen on the tool strip; pitch bend
// shown and edited in its own range, each edit one step of the undo history
// that the playing player follows.
#include "tests/engine/songFixtures.h"
#include "tests/windows/appFixtures.h"
#include "tests/windows/modalDialogs.h"

#include "controls/cmpControllerMap.h"
#include "controls/cmpTimerSpeedButton.h"
#include "engine/cmpMidiPlayer.h"
#include "platform/unitVirtualMidi.h"
#include "controls/cmpSpinBox.h"
#include "engine/cmpSongSession.h"
#include "windows/fmController.h"
#include "windows/fmMapPoint.h"
#include "windows/fmMainForm.h"

#include <QComboBox>
#include <QFrame>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {

void SizeContents(TCustomBarControl &map, int width, int height)
{
    map.resize(width, 400);
    const int extra = map.height() - map.ViewRect().height();
    map.resize(width, height + TCustomBarControl::RulerHeight + extra);
    map.CalculateBarMap();
}

// PPQN 96, track 1: sustain pressed at 96 and released at 288 (channel 1),
// volume 100 at 0 (channel 2) and 80 at 200 (channel 3), pan 30 at 150,
// volume 20 at bar 3 (768).
class TControllerSong : public TTestSong
{
public:
    TControllerSong() : TTestSong(96, 2)
    {
        Tempo(0, 500000);
        Short(1, 0, 0xB1, 7, 100);
        Short(1, 96, 0xB0, 64, 127);
        Short(1, 150, 0xB0, 10, 30);
        Short(1, 200, 0xB2, 7, 80);
        Short(1, 288, 0xB0, 64, 0);
        Short(1, 300, 0x90, 64, 100); // a note of the same number is no controller
        Short(1, 768, 0xB5, 7, 20);
        Short(1, 5000, 0x80, 64, 0);
    }
};

struct TMapCase
{
    int32_t Tick;
    int Value;
};

void ExpectPoints(const TControllerMap &map, const std::vector<TMapCase> &expected)
{
    ASSERT_EQ(map.MapPointCount(), int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const TMapPoint &point = map.MapPoint(int(i));
        EXPECT_EQ(point.Event->Time, expected[i].Tick) << i;
        EXPECT_EQ(point.X, map.TickToX(expected[i].Tick)) << i;
        EXPECT_EQ(point.Y, map.LevelOf(expected[i].Value)) << i;
    }
}

} // namespace

TEST(ControllerMap, ScaleOfTheContentsArea)
{
    TControllerMap map;
    SizeContents(map, 600, 254);
    ASSERT_EQ(map.RulerTop(), 254);
    EXPECT_EQ(map.VertScrollBar()->value(), 63);
    EXPECT_EQ(map.VertScrollBar()->maximum(), 127);
    // The values span the 242 pixels below the top margin of 12.
    EXPECT_EQ(map.LevelOf(127), 13);
    EXPECT_EQ(map.LevelOf(64), 133);
    EXPECT_EQ(map.LevelOf(0), 255);
    for (int value : {0, 1, 63, 64, 100, 127})
        EXPECT_EQ(map.ValueAtY(map.LevelOf(value)), value) << value;
    EXPECT_EQ(map.Controller(), 64);
}

TEST(ControllerMap, SustainStepsUpAndDown)
{
    TControllerSong song;
    TControllerMap map;
    SizeContents(map, 600, 254);
    map.SetMidiData(&song.Data);
    map.SetTrack(1);
    map.CalculateBarMap();
    ExpectPoints(map, {{96, 127}, {288, 0}});
    EXPECT_EQ(map.StartLevel(), map.LevelOf(0));
}

TEST(ControllerMap, VolumeAndPanFilteredByNumberOnAnyChannel)
{
    TControllerSong song;
    TControllerMap map;
    SizeContents(map, 600, 254);
    map.SetMidiData(&song.Data);
    map.SetTrack(1);
    map.SetController(7);
    map.CalculateBarMap();
    ExpectPoints(map, {{0, 100}, {200, 80}, {768, 20}});
    map.SetController(10);
    map.CalculateBarMap();
    ExpectPoints(map, {{150, 30}});
    // From bar 2 on, the volume last set before it is the level at the left.
    map.SetController(7);
    map.SetLeftPosition(400);
    map.CalculateBarMap();
    EXPECT_EQ(map.StartLevel(), map.LevelOf(80));
    ExpectPoints(map, {{768, 20}});
}

TEST(ControllerMap, AControllerNotInTheTrackLiesJustBelowTheArea)
{
    TControllerSong song;
    TControllerMap map;
    SizeContents(map, 600, 254);
    map.SetMidiData(&song.Data);
    map.SetTrack(1);
    map.SetController(1);
    map.CalculateBarMap();
    EXPECT_EQ(map.MapPointCount(), 0);
    EXPECT_EQ(map.StartLevel(), 255);
    // One step of the vertical bar brings it into view.
    map.VertScrollBar()->setValue(64);
    map.CalculateBarMap();
    EXPECT_LT(map.StartLevel(), 254);
    const QImage image = map.grab().toImage();
    EXPECT_EQ(image.pixel(100, map.StartLevel()), qRgb(0, 0, 0));
}

TEST(ControllerMap, PitchBendSpansTheAreaWithNoBendInTheMiddle)
{
    TControllerSong song;
    TMidiTrackStream &track = *song.Data.GetTrack(1);
    track.InsertEvent(60, TEventData(0xE1, 0x00, 0x60), 0);  // +4096, channel 1
    track.InsertEvent(500, TEventData(0xE3, 0x00, 0x00), 0); // -8192, channel 3
    TControllerMap map;
    SizeContents(map, 600, 254);
    map.SetMidiData(&song.Data);
    map.SetTrack(1);
    map.SetPitchBend(true);
    EXPECT_EQ(map.MinValue(), -8192);
    EXPECT_EQ(map.MaxValue(), 8191);
    // 0 in the middle of the 242 pixels below the top margin, the extremes
    // on its first and last rows, so that nothing is clipped.
    EXPECT_EQ(map.LevelOf(0), 132);
    EXPECT_EQ(map.LevelOf(8191), 12);
    EXPECT_EQ(map.LevelOf(-8192), 253);
    EXPECT_EQ(map.ValueAtY(132), 0);
    EXPECT_EQ(map.ValueAtY(-500), 8191);
    EXPECT_EQ(map.ValueAtY(900), -8192);
    // About 68 a pixel: a value comes back within half a pixel's worth.
    for (int bend : {-8192, -4096, -1, 1, 100, 4096, 8191})
        EXPECT_NEAR(map.ValueAtY(map.LevelOf(bend)), bend, 35) << bend;
    // Only the bends (any channel), read as -8192..8191; none before: no bend.
    map.CalculateBarMap();
    ExpectPoints(map, {{60, 4096}, {500, -8192}});
    EXPECT_EQ(map.MapPoint(0).Value, 4096);
    EXPECT_EQ(map.MapPoint(1).Value, -8192);
    EXPECT_EQ(map.StartLevel(), map.LevelOf(0));
    map.SetLeftPosition(400);
    map.CalculateBarMap();
    EXPECT_EQ(map.StartLevel(), map.LevelOf(4096));
    // One step of the scroll bar moves the graph as it moves a controller's.
    map.SetLeftPosition(0);
    map.VertScrollBar()->setValue(64);
    EXPECT_EQ(map.LevelOf(0), 132 - 2);
    // Back to the controller: the sustain again.
    map.VertScrollBar()->setValue(63);
    map.SetPitchBend(false);
    map.CalculateBarMap();
    ExpectPoints(map, {{96, 127}, {288, 0}});
}

namespace {

class ControllerFormTest : public AppTest::TMainFormTest
{
protected:
    TControllerForm *OpenControllerMap()
    {
        const int before = int(Form->ChildWindows().size());
        Form->ViewControllerMap->trigger();
        if (int(Form->ChildWindows().size()) != before + 1)
            return nullptr;
        return dynamic_cast<TControllerForm *>(Form->ChildWindows().back());
    }
};

} // namespace

TEST_F(ControllerFormTest, ShowsTheSustainOfTheCurrentTrackAndNamesTheController)
{
    AutoSynchronize = false;
    TMainForm &form = Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 4}, {"Bass", 2}}))});
    form.SetCurrentTrack(2);
    TControllerForm *window = OpenControllerMap();
    ASSERT_NE(window, nullptr);
    TControllerMap *map = window->ControllerMap1();
    EXPECT_EQ(map->Track(), 2);
    EXPECT_EQ(map->Controller(), 64);
    EXPECT_EQ(window->windowTitle(), "Bass - Track 2 - Sustain");
    EXPECT_EQ(window->pnlLeftMargin()->height(), map->RulerTop() + 1);

    // The controller is chosen on the tool strip.
    window->cbController()->setCurrentIndex(7);
    emit window->cbController()->activated(7);
    EXPECT_EQ(map->Controller(), 7);
    EXPECT_EQ(window->windowTitle(), "Bass - Track 2 - Volume");
    window->SetController(3);
    EXPECT_EQ(window->windowTitle(), "Bass - Track 2 - Controller 3");
    EXPECT_EQ(window->cbController()->currentIndex(), 3);
}

TEST_F(ControllerFormTest, NoWindowWithoutTheCurrentTrack)
{
    TMainForm &form = Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 4}}))});
    form.SetCurrentTrack(4);
    EXPECT_EQ(OpenControllerMap(), nullptr);
}

TEST_F(ControllerFormTest, FollowsThePlayPosition)
{
    AutoSynchronize = true;
    TMainForm &form = Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 40}}))});
    form.SetCurrentTrack(1);
    TControllerForm *window = OpenControllerMap();
    ASSERT_NE(window, nullptr);
    form.MidiPlayer().SetPosition(540);
    form.UpdateDisplays();
    EXPECT_EQ(window->ControllerMap1()->ActivePosition(), 540);
    QTest::mouseClick(window->RStretcher(), Qt::LeftButton);
    EXPECT_EQ(window->ControllerMap1()->QNWidth(), 33);
}

namespace {

// Tick and value of each event of controller in track.
std::vector<std::pair<int32_t, int>> Values(const TMidiTrackStream &track, int controller)
{
    std::vector<std::pair<int32_t, int>> values;
    for (int i = 0; i < track.EventCount(); ++i) {
        const TTrackEvent *event = track.GetEvent(i);
        if ((event->Data.Status & 0xF0) == 0xB0 && event->Data.Status < 0xF0 && event->Data.Data1 == controller)
            values.emplace_back(event->Time, event->Data.Data2);
    }
    return values;
}

using TValues = std::vector<std::pair<int32_t, int>>;

} // namespace

TEST_F(ControllerFormTest, ValuesAreDraggedInsertedOnTheGridAndDeleted)
{
    AutoSynchronize = false;
    TMainForm &form = Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 40}}))});
    form.SetCurrentTrack(1);
    TControllerForm *window = OpenControllerMap();
    ASSERT_NE(window, nullptr);
    TControllerMap *map = window->ControllerMap1();
    TMidiTrackStream &track = *form.MidiData().GetTrack(1);
    track.Channel = 4;
    window->SetController(7);
    window->SetGrid(TGridKind::Quarter);
    map->VertScrollBar()->setValue(63);
    map->CalculateBarMap();
    // A double click at x 100 (tick 562) inserts volume 100 at 540, the
    // nearest quarter, on the track's channel.
    const QPoint empty(100, map->LevelOf(100));
    QTest::mouseMove(map, empty);
    QTest::mouseDClick(map, Qt::LeftButton, {}, empty);
    EXPECT_EQ(Values(track, 7), (TValues{{540, 100}}));
    for (int i = 0; i < track.EventCount(); ++i)
        if ((track.GetEvent(i)->Data.Status & 0xF0) == 0xB0)
            EXPECT_EQ(track.GetEvent(i)->Data.Status, 0xB4);
    // Dragged down to 40; the song changes at the release only.
    map->CalculateBarMap();
    ASSERT_EQ(map->MapPointCount(), 1);
    const QPoint square(map->MapPoint(0).X, map->MapPoint(0).Y);
    QTest::mousePress(map, Qt::LeftButton, {}, square);
    QTest::mouseMove(map, QPoint(square.x(), map->LevelOf(70)));
    QTest::mouseMove(map, QPoint(square.x(), map->LevelOf(40)));
    EXPECT_EQ(Values(track, 7), (TValues{{540, 100}}));
    QTest::mouseRelease(map, Qt::LeftButton, {}, QPoint(square.x(), map->LevelOf(40)));
    EXPECT_EQ(Values(track, 7), (TValues{{540, 40}}));
    // Far below the area the value stops at 0.
    map->CalculateBarMap();
    const QPoint again(map->MapPoint(0).X, map->MapPoint(0).Y);
    QTest::mousePress(map, Qt::LeftButton, {}, again);
    QTest::mouseMove(map, again + QPoint(0, 40));
    QTest::mouseMove(map, QPoint(again.x(), map->height() + 100));
    QTest::mouseRelease(map, Qt::LeftButton, {}, QPoint(again.x(), map->height() + 100));
    EXPECT_EQ(Values(track, 7), (TValues{{540, 0}}));
    // The dragged point stays picked; Delete removes it.
    map->setFocus();
    QTest::keyClick(map, Qt::Key_Delete);
    EXPECT_TRUE(Values(track, 7).empty());
}

namespace {

// Tick and bend (-8192..8191) of each pitch bend of track.
std::vector<std::pair<int32_t, int>> Bends(const TMidiTrackStream &track)
{
    std::vector<std::pair<int32_t, int>> bends;
    for (int i = 0; i < track.EventCount(); ++i) {
        const TTrackEvent *event = track.GetEvent(i);
        if ((event->Data.Status & 0xF0) == 0xE0 && event->Data.Status < 0xF0)
            bends.emplace_back(event->Time, (event->Data.Data2 << 7 | event->Data.Data1) - 8192);
    }
    return bends;
}

void PressCtrlZ(TMainForm &form)
{
    form.activateWindow();
    QTest::keyClick(form.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
}

std::atomic<int64_t> NowUs{1000000};
int64_t TestClock() { return NowUs.load(); }

} // namespace

TEST_F(ControllerFormTest, PitchBendIsInsertedDraggedAndDeletedEachAsOneStep)
{
    AutoSynchronize = false;
    TMainForm &form = Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 40}}))});
    form.SetCurrentTrack(1);
    TControllerForm *window = OpenControllerMap();
    ASSERT_NE(window, nullptr);
    TControllerMap *map = window->ControllerMap1();
    TMidiTrackStream &track = *form.MidiData().GetTrack(1);
    track.Channel = 5;

    // "Pitch Bend" follows the 128 controllers in the list.
    ASSERT_EQ(window->cbController()->count(), 129);
    EXPECT_EQ(window->cbController()->itemText(128), "Pitch Bend");
    window->cbController()->setCurrentIndex(128);
    emit window->cbController()->activated(128);
    EXPECT_TRUE(map->PitchBend());
    EXPECT_EQ(window->windowTitle(), "Piano - Track 1 - Pitch Bend");
    window->SetGrid(TGridKind::Quarter);
    map->CalculateBarMap();
    EXPECT_EQ(map->MapPointCount(), 0);

    // A double click in the middle at x 100 (tick 562): no bend at 540, the
    // nearest quarter, on the track's channel.
    const QPoint empty(100, map->LevelOf(0));
    QTest::mouseMove(map, empty);
    QTest::mouseDClick(map, Qt::LeftButton, {}, empty);
    EXPECT_EQ(Bends(track), (TValues{{540, 0}}));
    for (int i = 0; i < track.EventCount(); ++i) {
        if ((track.GetEvent(i)->Data.Status & 0xF0) == 0xE0)
            EXPECT_EQ(track.GetEvent(i)->Data.Status, 0xE5);
    }
    EXPECT_EVENTUALLY_EQ(form.EditUndelete->statusTip(), QStringLiteral("Undo Insert Pitch Bend"));

    // Dragged far above the area: the value beside the pointer stops at
    // 8191; the song changes at the release only.
    map->CalculateBarMap();
    ASSERT_EQ(map->MapPointCount(), 1);
    const QPoint square(map->MapPoint(0).X, map->MapPoint(0).Y);
    QTest::mousePress(map, Qt::LeftButton, {}, square);
    QTest::mouseMove(map, square - QPoint(0, 30));
    QTest::mouseMove(map, QPoint(square.x(), -400));
    EXPECT_TRUE(map->Dragging());
    EXPECT_EQ(map->DragValue(), 8191);
    EXPECT_EQ(Bends(track), (TValues{{540, 0}}));
    QTest::mouseRelease(map, Qt::LeftButton, {}, QPoint(square.x(), -400));
    EXPECT_EQ(Bends(track), (TValues{{540, 8191}}));
    EXPECT_EVENTUALLY_EQ(form.EditUndelete->statusTip(), QStringLiteral("Undo Change Pitch Bend"));
    EXPECT_EQ(form.EditUndelete->toolTip(), QStringLiteral("Undo Change Pitch Bend"));
    map->CalculateBarMap();
    EXPECT_EQ(map->MapPoint(0).Y, map->LevelOf(8191));

    // Ctrl+Z takes the drag back.
    PressCtrlZ(form);
    EXPECT_EVENTUALLY_EQ(Bends(track), (TValues{{540, 0}}));
    EXPECT_EQ(form.EditUndelete->statusTip(), QStringLiteral("Undo Insert Pitch Bend"));

    // The square picked by a click goes with Delete; Ctrl+Z brings it back.
    map->CalculateBarMap();
    ASSERT_EQ(map->MapPointCount(), 1);
    const QPoint again(map->MapPoint(0).X, map->MapPoint(0).Y);
    QTest::mouseClick(map, Qt::LeftButton, {}, again);
    EXPECT_EQ(Bends(track), (TValues{{540, 0}})) << "a click that does not move changes nothing";
    map->setFocus();
    QTest::keyClick(map, Qt::Key_Delete);
    EXPECT_TRUE(Bends(track).empty());
    EXPECT_EVENTUALLY_EQ(form.EditUndelete->statusTip(), QStringLiteral("Undo Delete Pitch Bend"));
    PressCtrlZ(form);
    EXPECT_EVENTUALLY_EQ(Bends(track), (TValues{{540, 0}}));

    // Back to a controller: the list, the caption and the scale follow.
    window->SetController(7);
    EXPECT_FALSE(map->PitchBend());
    EXPECT_EQ(window->cbController()->currentIndex(), 7);
    EXPECT_EQ(window->windowTitle(), "Piano - Track 1 - Volume");
}

TEST_F(ControllerFormTest, ThePlayingPlayerSendsTheDraggedBend)
{
    AutoSynchronize = false;
    TMainForm &form = Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 40}}))});
    form.SetCurrentTrack(1);
    TControllerForm *window = OpenControllerMap();
    ASSERT_NE(window, nullptr);
    TControllerMap *map = window->ControllerMap1();
    TMidiTrackStream &track = *form.MidiData().GetTrack(1);
    window->ShowPitchBend();
    window->SetGrid(TGridKind::Quarter);
    map->CalculateBarMap();
    // No bend at 540 (1.5 s in at 500,000 us a quarter of 180 ticks).
    const QPoint empty(100, map->LevelOf(0));
    QTest::mouseDClick(map, Qt::LeftButton, {}, empty);
    ASSERT_EQ(Bends(track), (TValues{{540, 0}}));

    // The player runs on a clock the test moves; its passes are the test's.
    TMidiPlayer &player = form.MidiPlayer();
    player.SetClock(&TestClock);
    player.SetTimerResolution(1000000); // the real timer never fires
    player.SetPlay(true);
    NowUs += 100000;
    player.TimerWork();
    ASSERT_TRUE(player.Play());

    // While it plays, the bend is dragged to the bottom of the range.
    map->CalculateBarMap();
    ASSERT_EQ(map->MapPointCount(), 1);
    const QPoint square(map->MapPoint(0).X, map->MapPoint(0).Y);
    QTest::mousePress(map, Qt::LeftButton, {}, square);
    QTest::mouseMove(map, square + QPoint(0, 30));
    QTest::mouseMove(map, QPoint(square.x(), map->height() + 300));
    QTest::mouseRelease(map, Qt::LeftButton, {}, QPoint(square.x(), map->height() + 300));
    ASSERT_EQ(Bends(track), (TValues{{540, -8192}}));

    VirtualMidiService()->ClearAll();
    NowUs += 2000000;
    player.TimerWork();
    std::vector<uint32_t> bends;
    for (int device = 0; device < TVirtualMidiService::OutputDevices; ++device)
        for (uint32_t message : VirtualMidiService()->ReceivedMessages(device))
            if ((message & 0xF0) == 0xE0)
                bends.push_back(message & 0xFFFF00);
    EXPECT_EQ(bends, (std::vector<uint32_t>{0})) << "one bend, of -8192 (both data bytes 0)";
    player.Stop();
    player.SetClock(nullptr);
}

TEST_F(ControllerFormTest, TheInsertKeyAndADoubleClickOnAValueTypeItsPlaceAndValue)
{
    AutoSynchronize = false;
    TMainForm &form = Start({SongFile("song.mid", AppTest::Format1Song({{"Piano", 40}}))});
    form.SetCurrentTrack(1);
    TControllerForm *window = OpenControllerMap();
    ASSERT_NE(window, nullptr);
    TControllerMap *map = window->ControllerMap1();
    TMidiTrackStream &track = *form.MidiData().GetTrack(1);
    track.Channel = 4;
    window->SetController(7);
    // Insert: at the play position, with the value in force there (none: 0).
    int shownValue = -1;
    AppTest::TModalDriver<TMapPointForm> insert([&](TMapPointForm *dialog) {
        shownValue = dialog->edValue->value();
        dialog->edBar->setValue(2);
        dialog->edBeat->setValue(3);
        dialog->edTick->setValue(17);
        dialog->edValue->setValue(101);
        dialog->btnOK->click();
    });
    map->setFocus();
    QTest::keyClick(map, Qt::Key_Insert);
    EXPECT_TRUE(insert.Ran());
    EXPECT_EQ(shownValue, 0);
    EXPECT_EQ(Values(track, 7), (TValues{{720 + 360 + 17, 101}}));
    for (int i = 0; i < track.EventCount(); ++i)
        if ((track.GetEvent(i)->Data.Status & 0xF0) == 0xB0)
            EXPECT_EQ(track.GetEvent(i)->Data.Status, 0xB4);

    // A double click on it: the same place, another value; then another place.
    map->VertScrollBar()->setValue(63);
    map->CalculateBarMap();
    ASSERT_EQ(map->MapPointCount(), 1);
    const QPoint square(map->MapPoint(0).X, map->MapPoint(0).Y);
    AppTest::TModalDriver<TMapPointForm> value([&](TMapPointForm *dialog) {
        shownValue = dialog->edValue->value();
        dialog->edValue->setValue(64);
        dialog->btnOK->click();
    });
    QTest::mouseMove(map, square);
    QTest::mouseDClick(map, Qt::LeftButton, {}, square);
    EXPECT_TRUE(value.Ran());
    EXPECT_EQ(shownValue, 101);
    EXPECT_EQ(Values(track, 7), (TValues{{1097, 64}}));
    map->CalculateBarMap();
    ASSERT_EQ(map->MapPointCount(), 1);
    const QPoint moved(map->MapPoint(0).X, map->MapPoint(0).Y);
    AppTest::TModalDriver<TMapPointForm> place([](TMapPointForm *dialog) {
        dialog->edBar->setValue(1);
        dialog->edBeat->setValue(1);
        dialog->edTick->setValue(0);
        dialog->btnOK->click();
    });
    QTest::mouseMove(map, moved);
    QTest::mouseDClick(map, Qt::LeftButton, {}, moved);
    EXPECT_TRUE(place.Ran());
    EXPECT_EQ(Values(track, 7), (TValues{{0, 64}}));
    ASSERT_TRUE(form.Session().Undo());
    EXPECT_EQ(Values(track, 7), (TValues{{1097, 64}}));
}
