// SPDX-License-Identifier: GPL-3.0-or-later
// The event list window: opened from the View menu on the current track,
// its caption and columns, following the play position, and choosing the
// track through the Select Track dialog.
#include "tests/windows/appFixtures.h"
#include "tests/windows/modalDialogs.h"

#include "controls/cmpMidiGrid.h"
#include "engine/cmpMidiPlayer.h"
#include "model/cmpMidiData.h"
#include "windows/fmEventList.h"
#include "windows/fmSelectTrack.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QPushButton>
#include <QToolButton>

using namespace AppTest;

class EventListTest : public TMainFormTest
{
protected:
    // "Piano" with 4 notes (rows: name, program, then note on/off pairs),
    // "Bass" with 2.
    TMainForm &StartSong()
    {
        return Start({SongFile("song.mid", Format1Song({{"Piano", 4}, {"Bass", 2}}))});
    }

    TEventListForm *OpenEventList(bool synchronize)
    {
        AutoSynchronize = synchronize;
        const int before = int(Form->ChildWindows().size());
        Form->ViewEventList->trigger();
        if (int(Form->ChildWindows().size()) != before + 1)
            return nullptr;
        return dynamic_cast<TEventListForm *>(Form->ChildWindows().back());
    }
};

TEST_F(EventListTest, ViewEventListOpensTheCurrentTrack)
{
    TMainForm &form = StartSong();
    form.SetCurrentTrack(1);
    TEventListForm *list = OpenEventList(false);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->windowTitle(), "Piano - Track 1 - Event List");
    TMidiGrid *grid = list->MidiGrid1();
    EXPECT_EQ(grid->Track(), 1);
    // Name, program change, four notes on and off, end of track.
    EXPECT_EQ(grid->RowCount(), 11);
    EXPECT_EQ(grid->CellText(3, 0), "Meta event");
    EXPECT_EQ(grid->CellText(4, 0), "Track name");
    EXPECT_EQ(grid->CellText(5, 0), "Piano");
    EXPECT_EQ(grid->CellText(3, 2), "Note On");
    EXPECT_EQ(grid->CellText(0, 3), "1-01-170");

    // The header's sections share the grid's width by their weights, and
    // the grid's columns follow them.
    QHeaderView *header = list->HeaderControl1();
    const int w = grid->viewport()->width();
    int sum = 0;
    for (int i = 0; i < 6; ++i)
        sum += header->sectionSize(i);
    EXPECT_EQ(sum, w);
    EXPECT_EQ(header->sectionSize(3), w * 30 / 95);
    EXPECT_EQ(grid->ColWidth(0), header->sectionSize(0) - 3);
    EXPECT_EQ(grid->ColWidth(3), header->sectionSize(3) - 1);
    EXPECT_FALSE(header->sectionsClickable());

    // Widening the window widens the columns.
    list->resize(list->width() + 190, list->height());
    const int wider = grid->viewport()->width();
    EXPECT_EQ(wider, w + 190);
    EXPECT_EQ(header->sectionSize(3), wider * 30 / 95);
}

TEST_F(EventListTest, ResizingASectionSharesTheRestByWeight)
{
    StartSong();
    TEventListForm *list = OpenEventList(false);
    ASSERT_NE(list, nullptr);
    QHeaderView *header = list->HeaderControl1();
    const int w = list->MidiGrid1()->viewport()->width();
    header->resizeSection(1, 120);
    const int rest = w - header->sectionSize(0) - 120;
    EXPECT_EQ(header->sectionSize(2), rest * 10 / 70);
    EXPECT_EQ(header->sectionSize(3), rest * 30 / 70);
    EXPECT_EQ(header->sectionSize(4), rest * 20 / 70);
    EXPECT_EQ(header->sectionSize(0) + 120 + header->sectionSize(2) + header->sectionSize(3) +
                  header->sectionSize(4) + header->sectionSize(5),
              w);
    EXPECT_EQ(list->MidiGrid1()->ColWidth(1), 119);
}

TEST_F(EventListTest, NoWindowForATrackNumberNoSongCanHave)
{
    // Any number of the track sheet's rows opens, making the track; the
    // sheet and the track numbers end at 255.
    TMainForm &form = StartSong();
    form.SetCurrentTrack(256);
    EXPECT_EQ(OpenEventList(false), nullptr);
    EXPECT_TRUE(form.ChildWindows().isEmpty());
}

TEST_F(EventListTest, TheDeleteKeyDeletesTheSelectedRowsAsTheMenusDeleteDoes)
{
    TMainForm &form = StartSong();
    form.SetCurrentTrack(1);
    TEventListForm *list = OpenEventList(false);
    ASSERT_NE(list, nullptr);
    TMidiGrid *grid = list->MidiGrid1();
    const TMidiTrackStream &track = *form.MidiData().GetTrack(1);
    ASSERT_EQ(track.EventCount(), 11);
    grid->setFocus();
    // Rows 2 and 3: the first note's on and off.
    grid->SetRow(2);
    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    ASSERT_EQ(grid->SelectionTop(), 2);
    ASSERT_EQ(grid->SelectionBottom(), 3);
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(track.EventCount(), 9);
    EXPECT_EQ(grid->RowCount(), 9);
    // The note that was second is now in row 2.
    EXPECT_EQ(grid->CellText(0, 2), "1-02-000");
    // A note-on alone takes its note-off along.
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(track.EventCount(), 7);
    // The end of track stays.
    grid->SetRow(track.EventCount() - 1);
    QTest::keyClick(grid, Qt::Key_Delete);
    EXPECT_EQ(track.EventCount(), 7);
}

TEST_F(EventListTest, TheTransportKeysReachTheMainWindow)
{
    TMainForm &form = StartSong();
    TEventListForm *list = OpenEventList(false);
    ASSERT_NE(list, nullptr);
    list->MidiGrid1()->setFocus();
    // As in every other view: P plays, S stops.
    QTest::keyClick(list->MidiGrid1(), Qt::Key_P);
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psPlaying);
    QTest::keyClick(list->MidiGrid1(), Qt::Key_S);
    EXPECT_EQ(form.MidiPlayer().State(), TMidiPlayer::psStopped);
}

TEST_F(EventListTest, FollowsThePlayPositionWhileSynchronised)
{
    TMainForm &form = StartSong();
    form.SetCurrentTrack(1);
    TEventListForm *list = OpenEventList(true);
    ASSERT_NE(list, nullptr);
    TMidiGrid *grid = list->MidiGrid1();
    // Rows 0 and 1 (name, program) at 0; rows 2 to 9: notes on at 0, 180,
    // 360, 540 and off 170 ticks later; the end of track at 710. Of several
    // events at the position, the first is selected.
    struct Case
    {
        int32_t Position;
        int Row;
    } cases[] = {{0, 0}, {100, 2}, {170, 3}, {180, 4}, {179, 3}, {545, 8}, {710, 9}, {5000, 10}};
    for (const Case &c : cases) {
        form.MidiPlayer().SetPosition(c.Position);
        form.UpdateDisplays();
        EXPECT_EQ(grid->Row(), c.Row) << c.Position;
    }
    // Before every event: the first row.
    list->SyncToPosition(-10);
    EXPECT_EQ(grid->Row(), 0);

    // Not synchronised: the position no longer moves the selection.
    QTest::mouseClick(list->btnAnimate(), Qt::LeftButton);
    ASSERT_FALSE(list->Synchronize());
    form.MidiPlayer().SetPosition(180);
    form.UpdateDisplays();
    EXPECT_EQ(grid->Row(), 0);
}

TEST_F(EventListTest, FollowsPlayback)
{
    TMainForm &form = StartSong();
    form.SetCurrentTrack(1);
    TEventListForm *list = OpenEventList(true);
    ASSERT_NE(list, nullptr);
    TMidiGrid *grid = list->MidiGrid1();
    ASSERT_EQ(grid->Row(), 0);
    form.btnPlayClick();
    // 120 beats a minute, 180 ticks a quarter: the second note-on comes
    // after half a second.
    ASSERT_TRUE(WaitFor([&] { return grid->Row() >= 4; }));
    form.btnStopClick();
    QCoreApplication::processEvents();
    TMidiTrackStream *track = form.MidiData().GetTrack(1);
    const int32_t at = form.PlayPosition();
    form.UpdateDisplays();
    // The selected row is the last event at or before the position.
    const int row = grid->Row();
    EXPECT_LE(track->GetEvent(row)->Time, at);
    if (row + 1 < track->EventCount()) {
        EXPECT_GT(track->GetEvent(row + 1)->Time, at);
    }
}

TEST_F(EventListTest, UpdateViewFollowsEditsOfTheTrack)
{
    TMainForm &form = StartSong();
    form.SetCurrentTrack(2);
    TEventListForm *list = OpenEventList(false);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->MidiGrid1()->RowCount(), 7);
    form.MidiData().GetTrack(2)->InsertEvent(10, TEventData(0xB0, 7, 90), 0);
    form.MidiData().GetTrack(2)->SetName("Low");
    form.SongChanged();
    EXPECT_EQ(list->MidiGrid1()->RowCount(), 8);
    EXPECT_EQ(list->windowTitle(), "Low - Track 2 - Event List");
}

TEST_F(EventListTest, SelectTrackOffersTheControlTrackAndSwitches)
{
    TMainForm &form = StartSong();
    form.SetCurrentTrack(1);
    TEventListForm *list = OpenEventList(false);
    ASSERT_NE(list, nullptr);
    QStringList items;
    QString box;
    TModalDriver<TSelectTrackForm> user([&](TSelectTrackForm *dialog) {
        for (int i = 0; i < dialog->lbTrackNames->count(); ++i)
            items.append(dialog->lbTrackNames->item(i)->text());
        box = dialog->edTrackName->text();
        dialog->edTrackName->setText(QStringLiteral("0"));
        QTest::mouseClick(dialog->BitBtn1, Qt::LeftButton);
    });
    list->poSelectTrackClick();
    ASSERT_TRUE(user.Ran());
    EXPECT_EQ(items, QStringList({"0 - Control", "1 - Piano", "2 - Bass"}));
    EXPECT_EQ(box, "1 - Piano");
    EXPECT_EQ(list->MidiGrid1()->Track(), 0);
    EXPECT_EQ(list->windowTitle(), "Control - Track 0 - Event List");
    EXPECT_EQ(list->MidiGrid1()->CellText(4, 1), "Tempo change");
    // Cancel keeps the track.
    TModalDriver<TSelectTrackForm> cancel([&](TSelectTrackForm *dialog) { dialog->reject(); });
    list->poSelectTrackClick();
    ASSERT_TRUE(cancel.Ran());
    EXPECT_EQ(list->MidiGrid1()->Track(), 0);
}

TEST_F(EventListTest, PopupMenuItems)
{
    StartSong();
    TEventListForm *list = OpenEventList(false);
    ASSERT_NE(list, nullptr);
    QStringList texts;
    for (QAction *action : list->PopupMenu1()->actions())
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(texts, QStringList({"&Select Track", "-", "&Insert", "&Edit", "&Delete"}));
    EXPECT_EQ(list->MidiGrid1()->PopupMenu(), list->PopupMenu1());
}
