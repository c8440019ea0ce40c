// SPDX-License-Identifier: GPL-3.0-or-later
// The track sheet: its rows and cell texts, the column layout and the user's
// section dragging, making a track current by click or key, the context
// menu's state, muting, and opening and closing with the View command.
#include "appFixtures.h"

#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "platform/unitVirtualMidi.h"
#include "controls/cmpMidiGrid.h"
#include "controls/cmpPianoRoll.h"
#include "windows/fmEventList.h"
#include "windows/fmNoteEditor.h"
#include "windows/fmTracksheet.h"

#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>

using namespace AppTest;

namespace {

// A track chunk: name, program change and one note of 90 ticks on channel.
Bytes ChannelTrack(const std::string &name, uint8_t channel, uint8_t program)
{
    return TrackChunk(Cat({Ev(0, TrackName(name)), Ev(0, {uint8_t(0xC0 | channel), program}),
                           Ev(0, {uint8_t(0x90 | channel), 36, 100}), Ev(90, {uint8_t(0x80 | channel), 36, 0}),
                           EndOfTrack}));
}

// A track whose number the song keeps but which holds nothing: no name, no
// events but its end.
Bytes EmptyTrack()
{
    return TrackChunk(EndOfTrack);
}

QStringList RowTexts(const TTracksheetForm &sheet, int row)
{
    QStringList texts;
    for (int column = 0; column < TTrackGrid::ColumnCount; ++column)
        texts.append(sheet.CellText(column, row));
    return texts;
}

// A left-button drag on the header from one x to another, as the user does
// it at a section's right edge.
void DragHeader(QHeaderView *header, int fromX, int toX)
{
    QWidget *target = header->viewport();
    const int y = header->height() / 2;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(fromX, y), target->mapToGlobal(QPointF(fromX, y)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    for (int x = fromX + (toX > fromX ? 5 : -5); toX > fromX ? x < toX : x > toX; x += toX > fromX ? 5 : -5) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), target->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }
    QMouseEvent last(QEvent::MouseMove, QPointF(toX, y), target->mapToGlobal(QPointF(toX, y)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &last);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(toX, y), target->mapToGlobal(QPointF(toX, y)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

std::vector<int> SectionWidths(const QHeaderView *header)
{
    std::vector<int> widths;
    for (int i = 0; i < header->count(); ++i)
        widths.push_back(header->sectionSize(i));
    return widths;
}

} // namespace

class TracksheetTest : public TMainFormTest
{
protected:
    // Starts the program; the track sheet opens by itself once the start
    // command has finished.
    TTracksheetForm *StartWith(const QStringList &params = {})
    {
        VirtualMidiService()->ClearAll();
        Start(params);
        QCoreApplication::processEvents();
        auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
        if (sheet)
            Form->MdiArea()->setActiveSubWindow(sheet);
        return sheet;
    }

    // Format 1: 0 "Control", 1 "Piano" (11 events), 2 empty, 3 "Drums" on
    // channel index 9 with program 5.
    QString GapSong()
    {
        return SongFile("gap.mid", Cat({Header(1, 4, 180), ControlTrack(), NoteTrack("Piano", 4), EmptyTrack(),
                                        ChannelTrack("Drums", 9, 5)}));
    }

    void ClickRow(TTracksheetForm *sheet, int row)
    {
        QTest::mouseClick(sheet->dgTracks->viewport(), Qt::LeftButton, {},
                          sheet->dgTracks->CellRect(1, row).center());
    }
};

TEST_F(TracksheetTest, ANewSongShowsOnlyTheNumbers)
{
    TTracksheetForm *sheet = StartWith();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowTitle(), "Tracksheet");
    EXPECT_TRUE(Form->ViewTrackSheet->isChecked());
    for (int row : {0, 1, 100, 254}) {
        QStringList expected{QString::number(row + 1)};
        for (int column = 1; column < TTrackGrid::ColumnCount; ++column)
            expected.append(QString());
        EXPECT_EQ(RowTexts(*sheet, row), expected) << "row " << row;
    }
    EXPECT_EQ(TTrackGrid::RowCount, 255);
    // Scrolled to the end, the last row, track 255, is shown whole.
    sheet->dgTracks->verticalScrollBar()->setValue(sheet->dgTracks->verticalScrollBar()->maximum());
    EXPECT_TRUE(sheet->dgTracks->viewport()->rect().contains(sheet->dgTracks->CellRect(0, 254)));
    EXPECT_FALSE(sheet->dgTracks->viewport()->rect().contains(sheet->dgTracks->CellRect(0, 0)));
}

TEST_F(TracksheetTest, CellTextsOfASongWithAnEmptyTrackBetweenOthers)
{
    TTracksheetForm *sheet = StartWith({GapSong()});
    ASSERT_NE(sheet, nullptr);
    TMidiData &song = Form->MidiData();
    ASSERT_EQ(song.TrackCount(), 4);
    // Patch names as the instruments would give them.
    song.GetTrack(1)->PatchName = "Grand Piano";
    song.GetTrack(2)->PatchName = "";
    song.GetTrack(3)->PatchName = "";
    song.GetTrack(3)->Bank = 8;

    const QStringList header{"No", "Title", "Instrument", "Channel", "Bank", "Patch", "Events", "Mute"};
    for (int i = 0; i < TTrackGrid::ColumnCount; ++i)
        EXPECT_EQ(sheet->HeaderControl1->model()->headerData(i, Qt::Horizontal).toString(), header[i]);

    struct TRow
    {
        int Row;
        QStringList Texts;
    };
    const TRow rows[] = {
        {0, {"1", "Piano", "Grand Piano", "1", "0", "0", "11", "-"}},
        {1, {"2", "", "", "1", "0", "0", "1", "-"}},
        // Channel index 9 shows as 10.
        {2, {"3", "Drums", "", "10", "8", "5", "5", "-"}},
        {3, {"4", "", "", "", "", "", "", ""}},
        {254, {"255", "", "", "", "", "", "", ""}},
    };
    for (const TRow &row : rows)
        EXPECT_EQ(RowTexts(*sheet, row.Row), row.Texts) << "row " << row.Row;
}

TEST_F(TracksheetTest, ColumnsShareTheWidthByTheirWeightsAndTheLastTakesTheRest)
{
    TTracksheetForm *sheet = StartWith();
    ASSERT_NE(sheet, nullptr);
    for (int width : {436, 700, 333}) {
        sheet->resize(width, 309);
        QCoreApplication::processEvents();
        const int w = sheet->dgTracks->viewport()->width();
        SCOPED_TRACE(w);
        const std::vector<int> widths = SectionWidths(sheet->HeaderControl1);
        int used = 0;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(widths[size_t(i)], w * TTracksheetForm::Weights[size_t(i)] / 18) << "section " << i;
            used += widths[size_t(i)];
        }
        EXPECT_EQ(widths[7], w - used);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(sheet->dgTracks->ColumnWidth(i), widths[size_t(i)] - 1);
        // The grid's cells line up under the header's sections.
        EXPECT_EQ(sheet->dgTracks->CellRect(3, 0).left(), sheet->HeaderControl1->sectionPosition(3));
    }
}

TEST_F(TracksheetTest, DraggingASectionShrinksThoseToItsRightInTheirProportions)
{
    TTracksheetForm *sheet = StartWith();
    ASSERT_NE(sheet, nullptr);
    sheet->resize(600, 309);
    QCoreApplication::processEvents();
    const std::vector<int> before = SectionWidths(sheet->HeaderControl1);
    const int w = sheet->dgTracks->viewport()->width();

    // The user widens "Title" by 60 pixels at its right edge.
    const int edge = sheet->HeaderControl1->sectionPosition(1) + sheet->HeaderControl1->sectionSize(1) - 1;
    DragHeader(sheet->HeaderControl1, edge, edge + 60);
    const std::vector<int> after = SectionWidths(sheet->HeaderControl1);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_GT(after[1], before[1] + 50);
    const int rest = w - after[0] - after[1];
    // "Instrument" to "Mute" weigh 4 : 2 : 2 : 2 : 2 : 1.
    const int weights[] = {4, 2, 2, 2, 2};
    int used = after[0] + after[1];
    for (int i = 2; i <= 6; ++i) {
        EXPECT_EQ(after[size_t(i)], rest * weights[i - 2] / 13) << "section " << i;
        used += after[size_t(i)];
    }
    EXPECT_EQ(after[7], w - used);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(sheet->dgTracks->ColumnWidth(i), after[size_t(i)] - 1);

    // Resizing the window brings back the default proportions.
    sheet->resize(601, 309);
    QCoreApplication::processEvents();
    const int w2 = sheet->dgTracks->viewport()->width();
    EXPECT_EQ(SectionWidths(sheet->HeaderControl1)[1], w2 * 4 / 18);

    // Dragging the last section leaves the others alone and it takes the rest.
    const std::vector<int> now = SectionWidths(sheet->HeaderControl1);
    const int lastEdge = sheet->HeaderControl1->sectionPosition(7) + now[7] - 1;
    DragHeader(sheet->HeaderControl1, lastEdge, lastEdge - 10);
    EXPECT_EQ(SectionWidths(sheet->HeaderControl1), now);
}

TEST_F(TracksheetTest, ClickingARowOrMovingWithTheKeysMakesItsTrackCurrent)
{
    TTracksheetForm *sheet = StartWith({GapSong()});
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->dgTracks->Row(), 0);

    ClickRow(sheet, 2);
    EXPECT_EQ(Form->CurrentTrack(), 3);
    EXPECT_EQ(Form->TrackPanel->text(), "Track 3 - Drums");

    QTest::keyClick(sheet->dgTracks, Qt::Key_Up);
    EXPECT_EQ(Form->CurrentTrack(), 2);
    EXPECT_EQ(sheet->dgTracks->Row(), 1);

    // An empty row makes a track current that the song does not have.
    ClickRow(sheet, 6);
    EXPECT_EQ(Form->CurrentTrack(), 7);
    EXPECT_EQ(Form->TrackPanel->text(), "Track 7");

    // The main window's current track moves the row.
    Form->SetCurrentTrack(200);
    EXPECT_EQ(sheet->dgTracks->Row(), 199);
    const int top = sheet->dgTracks->TopRow();
    EXPECT_LE(top, 199);
    EXPECT_GE(sheet->dgTracks->RowAt(sheet->dgTracks->viewport()->height() - 1), 199);
}

TEST_F(TracksheetTest, TheCurrentRowIsDrawnSelectedAndTheCellsShowTheirText)
{
    TTracksheetForm *sheet = StartWith({GapSong()});
    ASSERT_NE(sheet, nullptr);
    sheet->resize(600, 309);
    Form->SetCurrentTrack(3);
    QCoreApplication::processEvents();
    const QImage image = sheet->dgTracks->viewport()->grab().toImage();
    const QColor highlight = sheet->dgTracks->palette().color(QPalette::Active, QPalette::Highlight);
    const QColor base = sheet->dgTracks->palette().color(QPalette::Base);

    // The far right of the "Title" cell holds no text: its background shows.
    const QRect selected = sheet->dgTracks->CellRect(1, 2);
    const QRect other = sheet->dgTracks->CellRect(1, 0);
    EXPECT_EQ(image.pixelColor(selected.right() - 3, selected.center().y()), highlight);
    EXPECT_EQ(image.pixelColor(other.right() - 3, other.center().y()), base);

    // The title's letters are drawn in the cell: it holds pixels of another
    // colour than its background, the empty row's title cell none.
    const auto inkIn = [&](const QRect &cell, const QColor &background) {
        int ink = 0;
        for (int y = cell.top(); y < cell.bottom(); ++y)
            for (int x = cell.left(); x < cell.right(); ++x)
                ink += image.pixelColor(x, y) != background;
        return ink;
    };
    EXPECT_GT(inkIn(other, base), 10);
    EXPECT_EQ(inkIn(sheet->dgTracks->CellRect(1, 5).adjusted(1, 1, -1, -1), base), 0);
}

TEST_F(TracksheetTest, ThePopupMenuFollowsTheRowAndTheMuteState)
{
    TTracksheetForm *sheet = StartWith({GapSong()});
    ASSERT_NE(sheet, nullptr);
    QStringList captions;
    for (QAction *action : sheet->PopupMenu1->actions())
        captions.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(captions, QStringList({"&Event List", "&Note Editor", "&Tempo Map", "&Controller Map", "-",
                                     "Step Mode &Record", "&Properties", "&Mute"}));

    ClickRow(sheet, 2);
    EXPECT_TRUE(sheet->poEventList->isEnabled());
    // A row without a track can be opened in the editors, which make it.
    ClickRow(sheet, 3);
    EXPECT_TRUE(sheet->poEventList->isEnabled());
    EXPECT_TRUE(sheet->poNoteEditor->isEnabled());
    EXPECT_FALSE(sheet->poTempoMap->isEnabled());
    EXPECT_TRUE(sheet->ControllerMap1->isEnabled());

    ClickRow(sheet, 2);
    Form->TrackOutputs().Items(3)->SetMuted(true);
    sheet->PopupMenu1Popup();
    EXPECT_TRUE(sheet->Mute1->isChecked());
    Form->TrackOutputs().Items(3)->SetMuted(false);
    sheet->PopupMenu1Popup();
    EXPECT_FALSE(sheet->Mute1->isChecked());

    // A row without a track has nothing muted and nothing to mute, even
    // after a muted row.
    Form->TrackOutputs().Items(3)->SetMuted(true);
    sheet->PopupMenu1Popup();
    ASSERT_TRUE(sheet->Mute1->isChecked());
    ClickRow(sheet, 5);
    sheet->PopupMenu1Popup();
    EXPECT_FALSE(sheet->Mute1->isChecked());
    EXPECT_FALSE(sheet->Mute1->isEnabled());
}

TEST_F(TracksheetTest, ANewTrackOpensInTheNoteEditorAndTheEventList)
{
    TTracksheetForm *sheet = StartWith({GapSong()});
    ASSERT_NE(sheet, nullptr);
    // Row 5 is track 6: the song has tracks 0 to 3.
    ClickRow(sheet, 5);
    ASSERT_EQ(Form->CurrentTrack(), 6);
    ASSERT_TRUE(sheet->poNoteEditor->isEnabled());
    sheet->poNoteEditor->trigger();
    auto *editor = qobject_cast<TNoteEditorForm *>(Form->MdiArea()->activeSubWindow());
    ASSERT_NE(editor, nullptr);
    // Made as Track Properties makes a track: the ones below it too, each
    // with its output.
    ASSERT_EQ(Form->MidiData().TrackCount(), 7);
    EXPECT_EQ(editor->PianoRoll1->Track(), 6);
    EXPECT_NE(Form->TrackOutputs().Items(6), nullptr);
    EXPECT_EQ(editor->windowTitle(), QStringLiteral(" - Track 6 - Note Editor"));
    // A note typed into it plays on the channel the sheet shows for it.
    editor->SetGrid(TGridKind::Off);
    TPianoRoll *roll = editor->PianoRoll1;
    roll->CalculateBarMap();
    const QPoint point(roll->TickToX(360), roll->NoteBottom(roll->YToNote(roll->RulerTop() / 2)) - 2);
    const int note = roll->YToNote(point.y());
    QTest::mouseMove(roll, point);
    QTest::mouseDClick(roll, Qt::LeftButton, {}, point);
    const TMidiTrackStream &track = *Form->MidiData().GetTrack(6);
    const QString channel = sheet->CellText(3, 5);
    int notes = 0;
    for (int i = 0; i < track.EventCount(); ++i) {
        const TTrackEvent *event = track.GetEvent(i);
        if (Midi::IsNoteOn(event->Data)) {
            ++notes;
            EXPECT_EQ(event->Data.Data1, note);
            EXPECT_EQ(QString::number((event->Data.Status & 0x0F) + 1), channel);
        }
    }
    EXPECT_EQ(notes, 1);

    // The next new row opens in the event list.
    Form->MdiArea()->setActiveSubWindow(sheet);
    ClickRow(sheet, 7);
    sheet->poEventList->trigger();
    auto *list = qobject_cast<TEventListForm *>(Form->MdiArea()->activeSubWindow());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Form->MidiData().TrackCount(), 9);
    EXPECT_EQ(list->MidiGrid1()->Track(), 8);
    EXPECT_EQ(list->MidiGrid1()->RowCount(), Form->MidiData().GetTrack(8)->EventCount());
}

TEST_F(TracksheetTest, MutingWhilePlayingSilencesTheTracksNotesAtOnce)
{
    // Track 1 on channel 1 and track 2 on channel 2, both holding long notes.
    const auto longNotes = [](const std::string &name, uint8_t channel) {
        Bytes events = Ev(0, TrackName(name));
        for (int i = 0; i < 8; ++i)
            events = Cat({events, Ev(0, {uint8_t(0x90 | channel), uint8_t(60 + i), 100}),
                          Ev(720, {uint8_t(0x80 | channel), uint8_t(60 + i), 0})});
        return TrackChunk(Cat({events, EndOfTrack}));
    };
    TTracksheetForm *sheet = StartWith({SongFile(
        "long.mid", Cat({Header(1, 3, 180), ControlTrack(), longNotes("One", 0), longNotes("Two", 1)}))});
    ASSERT_NE(sheet, nullptr);
    TVirtualMidiService *midi = VirtualMidiService();
    const auto messagesOn = [&](uint8_t channel, uint8_t kind) {
        int count = 0;
        for (uint32_t message : midi->ReceivedMessages(0))
            count += (message & 0xFF) == uint32_t(kind | channel) && (kind != 0x90 || (message >> 16 & 0x7F) != 0);
        return count;
    };
    ClickRow(sheet, 1);
    ASSERT_EQ(Form->CurrentTrack(), 2);

    Form->btnPlay->click();
    ASSERT_TRUE(WaitFor([&] { return messagesOn(1, 0x90) >= 1; }));
    // Mute from the context menu, as the user does.
    sheet->PopupMenu1Popup();
    sheet->Mute1->trigger();
    const std::vector<uint32_t> atMute = midi->ReceivedMessages(0);
    // The sounding note of channel 2 was released before the command returned.
    int released = 0;
    for (uint32_t message : atMute)
        released += (message & 0xFF) == 0x81 || ((message & 0xFF) == 0x91 && (message >> 16 & 0x7F) == 0);
    EXPECT_GE(released, 1);
    EXPECT_EQ(sheet->CellText(7, 1), "Mute");
    EXPECT_EQ(sheet->CellText(7, 0), "-");
    const int notesOfTwo = messagesOn(1, 0x90);
    const int notesOfOne = messagesOn(0, 0x90);
    // Track 1 goes on playing notes; track 2 plays none while muted.
    ASSERT_TRUE(WaitFor([&] { return messagesOn(0, 0x90) > notesOfOne; }));
    EXPECT_EQ(messagesOn(1, 0x90), notesOfTwo);

    sheet->Mute1->trigger();
    EXPECT_EQ(sheet->CellText(7, 1), "-");
    Form->btnStop->click();
}

TEST_F(TracksheetTest, TheViewCommandTogglesTheOneTrackSheet)
{
    TTracksheetForm *sheet = StartWith();
    ASSERT_NE(sheet, nullptr);
    Form->ViewTrackSheet->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Tracksheet.isNull());
    EXPECT_FALSE(Form->ViewTrackSheet->isChecked());
    EXPECT_TRUE(Form->MdiArea()->subWindowList().isEmpty());

    Form->ViewTrackSheet->trigger();
    EXPECT_FALSE(Tracksheet.isNull());
    EXPECT_TRUE(Form->ViewTrackSheet->isChecked());
    EXPECT_EQ(Form->MdiArea()->subWindowList().size(), 1);
}

TEST_F(TracksheetTest, TransportKeysPressedInTheSheetReachTheMainWindow)
{
    TTracksheetForm *sheet = StartWith({GapSong()});
    ASSERT_NE(sheet, nullptr);
    sheet->dgTracks->setFocus();
    QTest::keyClick(sheet->dgTracks, Qt::Key_P);
    EXPECT_TRUE(Form->MidiPlayer().Play());
    QTest::keyClick(sheet->dgTracks, Qt::Key_S);
    EXPECT_FALSE(Form->MidiPlayer().Play());
}
