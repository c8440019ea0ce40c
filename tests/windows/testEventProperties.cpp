// SPDX-License-Identifier: GPL-3.0-or-later
// The Event Properties dialog: it opens with the selected event, follows
// the status list with its pages, and OK changes the event in the track (or
// refuses a value with a message and changes nothing).
#include "tests/windows/appFixtures.h"
#include "tests/windows/modalDialogs.h"

#include "controls/cmpMidiGrid.h"
#include "model/cmpMidiData.h"
#include "windows/fmEventList.h"
#include "windows/fmEventProperties.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>

using namespace AppTest;

namespace {

// Enters the value as a user does: the old text is selected so that typing replaces it, and Tab
// leaves the box, which finishes the edit and lets the dialog's other fields follow.
void SetSpin(QSpinBox *box, int value)
{
    box->selectAll();
    QTest::keyClicks(box, QString::number(value));
    QTest::keyClick(box, Qt::Key_Tab);
}

// The item is scrolled into view first, because visualItemRect gives its place in the viewport as
// it is scrolled now. A click outside the visible part would not reach the item. The dialog should
// be shown before this is called.
void ClickStatus(TfmEditEvent *dialog, int item)
{
    QListWidget *list = dialog->lbStatus;
    list->scrollToItem(list->item(item));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(item)).center());
}

// (time, status, data1, data2) of every record of a track.
std::vector<std::array<int, 4>> Records(const TMidiTrackStream &track)
{
    std::vector<std::array<int, 4>> out;
    for (int i = 0; i < track.EventCount(); ++i) {
        const TTrackEvent *e = track.GetEvent(i);
        // From F0 up an event keeps its data in a block, not in the two data bytes, so -1 is noted
        // instead. Comparing Records therefore misses a change within a sysex or meta event's
        // bytes; use Block for those.
        out.push_back({e->Time, e->Data.Status, e->Data.Status < 0xF0 ? e->Data.Data1 : -1,
                       e->Data.Status < 0xF0 ? e->Data.Data2 : -1});
    }
    return out;
}

// Copies the DataLength bytes of an event's block, so the result stays good when the track is
// edited later. It is meant for events that have a block (sysex and meta). For a meta event the
// first byte is its type: a tempo reads 51 07 A1 20.
std::vector<uint8_t> Block(const TMidiTrackStream &track, int index)
{
    const TTrackEvent *e = track.GetEvent(index);
    const uint8_t *b = track.BlockData(e);
    return std::vector<uint8_t>(b, b + e->DataLength);
}

} // namespace

// Tests make the dialog directly with Dialog, or reach it through the event list and a modal
// driver. Where a refusal is expected, the answer to its message box is put in Answers before OK,
// and Messages then holds the text shown.
class EventPropertiesTest : public TMainFormTest
{
protected:
    // "Piano": name (row 0), program (1), notes 60..63 on/off (2 to 9), end (10).
    TMainForm &StartSong()
    {
        TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 4}}))});
        // With the flag cleared, IsModified tells later whether the test's own edit touched the
        // song.
        form.MidiData().ClearModified();
        return form;
    }
    // Looked up anew at each call, so it gives track 1 of the song the form holds now.
    TMidiTrackStream &Piano() const { return *Form->MidiData().GetTrack(1); }

    // Loads event number row of the track into a dialog that is neither shown nor run modally. A
    // test that clicks in it calls show() first; one that sets values directly can call ApplyEvent
    // without showing it.
    std::unique_ptr<TfmEditEvent> Dialog(int track, int row)
    {
        auto dialog = std::make_unique<TfmEditEvent>(Form.get());
        EXPECT_TRUE(dialog->LoadEvent(&Form->MidiData(), track, row));
        return dialog;
    }
};

TEST_F(EventPropertiesTest, OpensWithTheEvent)
{
    StartSong();
    auto dialog = Dialog(1, 4); // the note-on of 61 at tick 180
    EXPECT_EQ(dialog->windowTitle(), "Event Properties");
    // The same place in two forms: 180 ticks are one whole quarter, so bar 1, beat 2, tick 0. Bars
    // and beats count from 1, ticks from 0.
    EXPECT_EQ(dialog->edRaw->value(), 180);
    EXPECT_EQ(dialog->edBar->value(), 1);
    EXPECT_EQ(dialog->edBeat->value(), 2);
    EXPECT_EQ(dialog->edTick->value(), 0);
    EXPECT_EQ(dialog->lbStatus->currentRow(), 1);
    EXPECT_EQ(dialog->pnlStatus->text(), "Note On");
    EXPECT_EQ(dialog->nbData->currentIndex(), TfmEditEvent::pgNoteOnOff);
    // Channels are shown from 1, while the low four bits of the status byte count from 0.
    EXPECT_EQ(dialog->edChannel->value(), 1);
    EXPECT_EQ(dialog->edNote->value(), 61);
    EXPECT_EQ(dialog->edVelocity->value(), 100);
    EXPECT_TRUE(dialog->btnOK->isDefault());

    auto meta = Dialog(1, 0);
    EXPECT_EQ(meta->pnlStatus->text(), "Meta");
    EXPECT_EQ(meta->nbData->currentIndex(), TfmEditEvent::pgMeta);
    // The type byte has a box of its own, so the data field holds the text without it.
    EXPECT_EQ(meta->edMetaType->value(), 3);
    EXPECT_EQ(meta->lblMetaTypeName->text(), "Track name");
    EXPECT_EQ(meta->edMetaData->text(), "Piano");
}

TEST_F(EventPropertiesTest, TheStatusListPicksThePage)
{
    StartSong();
    auto dialog = Dialog(1, 4);
    dialog->show();
    // Items 0 to 6 are the channel messages 8x to Ex; from item 7 on they are F0 to FF, so item 7
    // + n is status Fn: 8 is F1, 14 is F7, 22 is FF.
    struct Case
    {
        int Item;
        QString Caption;
        int Page;
    } cases[] = {
        {2, "Key Aftertouch", TfmEditEvent::pgKeyAftertouch},
        {0, "Note Off", TfmEditEvent::pgNoteOnOff},
        {3, "Controller", TfmEditEvent::pgController},
        {4, "Program Change", TfmEditEvent::pgProgramChange},
        {5, "Channel Aftertouch", TfmEditEvent::pgChannelAftertouch},
        {6, "Pitch Bend", TfmEditEvent::pgPitchBend},
        {8, "F1", TfmEditEvent::pgPitchBend}, // no page of its own: unchanged
        {7, "Sysex", TfmEditEvent::pgSysex},
        {14, "Sysex cont.", TfmEditEvent::pgSysex},
        {21, "FE", TfmEditEvent::pgSysex},
        {22, "Meta", TfmEditEvent::pgMeta},
        {1, "Note On", TfmEditEvent::pgNoteOnOff},
    };
    // The order of the cases matters, as one dialog goes through them all. F1 is expected to leave
    // the page as it was, and that is the pitch bend page because item 6 was clicked just before.
    for (const Case &c : cases) {
        ClickStatus(dialog.get(), c.Item);
        EXPECT_EQ(dialog->pnlStatus->text(), c.Caption);
        EXPECT_EQ(dialog->nbData->currentIndex(), c.Page) << c.Item;
    }
}

TEST_F(EventPropertiesTest, BarBeatTickAndRawFollowEachOther)
{
    StartSong();
    auto dialog = Dialog(1, 4);
    SetSpin(dialog->edRaw, 1000); // 4/4, 180 a quarter: bar 2, beat 2, tick 100
    EXPECT_EQ(dialog->edBar->value(), 2);
    EXPECT_EQ(dialog->edBeat->value(), 2);
    EXPECT_EQ(dialog->edTick->value(), 100);
    // A new bar keeps the beat and the tick: bar 3, beat 2, tick 100 is 1440 + 180 + 100 = 1720.
    SetSpin(dialog->edBar, 3);
    EXPECT_EQ(dialog->edRaw->value(), 2 * 720 + 180 + 100);
}

TEST_F(EventPropertiesTest, AMovedNoteOnTakesItsNoteOffAlong)
{
    TMainForm &form = StartSong();
    auto dialog = Dialog(1, 2); // note-on of 60 at 0, off at 170
    dialog->show();
    SetSpin(dialog->edRaw, 400);
    SetSpin(dialog->edNote, 64);
    SetSpin(dialog->edVelocity, 90);
    QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(Messages.empty());

    TMidiTrackStream &track = Piano();
    // The move changes the event's place in the track, so it is found through EventIndex, which
    // follows it, and not through the old row 2.
    const TTrackEvent *moved = track.GetEvent(dialog->EventIndex());
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->Time, 400);
    EXPECT_EQ(moved->Data.Data1, 64);
    EXPECT_EQ(moved->Data.Data2, 90);
    // The records must still be in order of time after both the note-on and its note-off have
    // moved.
    for (int i = 1; i < track.EventCount(); ++i)
        EXPECT_LE(track.GetEvent(i - 1)->Time, track.GetEvent(i)->Time);
    // The note keeps its length of 170 ticks: its note-off, now of 64, came
    // along; no note-off of 60 is left behind.
    const TTrackEvent *off = track.Partner(moved);
    ASSERT_NE(off, nullptr);
    // 400 + 170: the new start plus the old length.
    EXPECT_EQ(off->Time, 570);
    EXPECT_EQ(off->Data.Status, 0x80);
    EXPECT_EQ(off->Data.Data1, 64);
    for (int i = 0; i < track.EventCount(); ++i)
        EXPECT_FALSE(track.GetEvent(i)->Data.Status == 0x80 && track.GetEvent(i)->Data.Data1 == 60) << i;
    // The end of track stays where it was, since the moved note ends at 570, well before it.
    EXPECT_EQ(track.GetEvent(track.EventCount() - 1)->Time, 710);
    EXPECT_TRUE(form.MidiData().IsModified());
}

TEST_F(EventPropertiesTest, EditFromTheListAppliesAndRefreshesTheList)
{
    TMainForm &form = StartSong();
    form.SetCurrentTrack(1);
    AutoSynchronize = false;
    form.ViewEventList->trigger();
    auto *list = dynamic_cast<TEventListForm *>(form.ChildWindows().back());
    ASSERT_NE(list, nullptr);
    TMidiGrid *grid = list->MidiGrid1();
    grid->SetRow(1); // the program change at 0
    TModalDriver<TfmEditEvent> user([&](TfmEditEvent *dialog) {
        // The status comes first: it turns the program change into a controller and brings up the
        // page whose boxes are filled next.
        ClickStatus(dialog, 3);
        SetSpin(dialog->edController, 7);
        SetSpin(dialog->edCtlValue, 99);
        SetSpin(dialog->edCtlChannel, 2);
        EXPECT_EQ(dialog->lblControllerName->text(), "Volume");
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    });
    // A double click on the row opens the dialog.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->CellRect(3, 1).center());
    ASSERT_TRUE(user.Ran());
    EXPECT_EQ(grid->Row(), 1);
    EXPECT_EQ(grid->CellText(2, 1), "2");
    EXPECT_EQ(grid->CellText(3, 1), "Controller");
    EXPECT_EQ(grid->CellText(4, 1), "Volume");
    EXPECT_EQ(grid->CellText(5, 1), "99");
    // B is the controller status, and the low digit 1 is the channel 2 that was entered.
    EXPECT_EQ(Piano().GetEvent(1)->Data.Status, 0xB1);
}

TEST_F(EventPropertiesTest, TheListSelectsTheMovedEvent)
{
    TMainForm &form = StartSong();
    form.SetCurrentTrack(1);
    form.ViewEventList->trigger();
    auto *list = dynamic_cast<TEventListForm *>(form.ChildWindows().back());
    ASSERT_NE(list, nullptr);
    TMidiGrid *grid = list->MidiGrid1();
    grid->SetRow(2); // the note-on of 60 at 0
    TModalDriver<TfmEditEvent> user([&](TfmEditEvent *dialog) {
        // At 600 the note-on leaves row 2, and the note-off leaves row 3. The notes of 61 and 62
        // move up to rows 2 to 5, the note-on of 63 to row 6, and the moved note-on comes next in
        // row 7.
        SetSpin(dialog->edRaw, 600);
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    });
    list->poEditClick();
    ASSERT_TRUE(user.Ran());
    // After the note-on at 540, before the note-off at 710 (its own
    // note-off moved along to 770).
    EXPECT_EQ(grid->Row(), 7);
    // 600 = 3 x 180 + 60, which is beat 4 and tick 60 of bar 1.
    EXPECT_EQ(grid->CellText(0, 7), "1-04-060");
    EXPECT_EQ(grid->CellText(4, 7), "C5");
}

TEST_F(EventPropertiesTest, CancelChangesNothing)
{
    TMainForm &form = StartSong();
    form.SetCurrentTrack(1);
    form.ViewEventList->trigger();
    auto *list = dynamic_cast<TEventListForm *>(form.ChildWindows().back());
    ASSERT_NE(list, nullptr);
    // Taken before the dialog opens. The edit changes the note number, which Records holds, so a
    // change that slipped past Cancel would show.
    const auto before = Records(Piano());
    list->MidiGrid1()->SetRow(2);
    TModalDriver<TfmEditEvent> user([&](TfmEditEvent *dialog) {
        SetSpin(dialog->edNote, 30);
        QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    });
    list->poEditClick();
    ASSERT_TRUE(user.Ran());
    EXPECT_EQ(Records(Piano()), before);
    EXPECT_FALSE(form.MidiData().IsModified());
}

TEST_F(EventPropertiesTest, PitchBendAsOneValue)
{
    StartSong();
    Piano().InsertEvent(100, TEventData(0xE0, 0x00, 0x40), 0);
    // No other event lies at tick 100, so the search can find just the pitch bend.
    const int index = Piano().FindEvent(100, false);
    auto dialog = Dialog(1, index);
    EXPECT_EQ(dialog->nbData->currentIndex(), TfmEditEvent::pgPitchBend);
    EXPECT_EQ(dialog->edBend->value(), 0);
    EXPECT_EQ(dialog->edBend->minimum(), -8192);
    EXPECT_EQ(dialog->edBend->maximum(), 8191);
    struct Case
    {
        // The two data bytes hold seven bits each, the low ones in Data1, and 8192 is added to the
        // bend: -1 becomes 8191 = 0x3F x 128 + 0x7F, and 1 becomes 8193 = 0x40 x 128 + 1.
        int Bend, Data1, Data2;
    } cases[] = {{-8192, 0, 0}, {8191, 0x7F, 0x7F}, {1, 1, 0x40}, {-1, 0x7F, 0x3F}};
    for (const Case &c : cases) {
        dialog->edBend->setValue(c.Bend);
        // ApplyEvent writes the event without closing the dialog, so the same dialog serves all
        // the cases, each starting from what the one before it stored.
        ASSERT_TRUE(dialog->ApplyEvent());
        const TTrackEvent *e = Piano().GetEvent(dialog->EventIndex());
        EXPECT_EQ(e->Data.Data1, c.Data1) << c.Bend;
        EXPECT_EQ(e->Data.Data2, c.Data2) << c.Bend;
    }
}

TEST_F(EventPropertiesTest, SysexBytesInHexAndARefusedByte)
{
    TMainForm &form = StartSong();
    const uint8_t bytes[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
    TEventData sysex;
    sysex.Status = 0xF0;
    // The block leaves out the status F0 but includes the closing F7. Its length is not kept in
    // TEventData, so it is given again to InsertEvent.
    sysex.DataBlock = Piano().NewDataBlock(bytes, 5);
    Piano().InsertEvent(50, sysex, 5);
    // Cleared once more after the insertion, so that the flag speaks of the dialog's edits alone.
    form.MidiData().ClearModified();
    const int index = Piano().FindEvent(50, false);
    const auto before = Records(Piano());

    auto dialog = Dialog(1, index);
    dialog->show();
    EXPECT_EQ(dialog->nbData->currentIndex(), TfmEditEvent::pgSysex);
    EXPECT_EQ(dialog->edSysex->text(), "7E 7F 09 01 F7");

    // A data byte with its top bit set is refused; the dialog stays open.
    dialog->edSysex->setText(QStringLiteral("41 90 12 F7"));
    // The answer has to wait in the queue before the click, because the message box comes up while
    // the click is being handled.
    Answers.push_back(QMessageBox::Ok);
    QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "System exclusive data bytes must lie between 00 and 7F; only the last byte "
                                "may be F7.");
    EXPECT_TRUE(dialog->isVisible());
    // So is a word that is no byte.
    dialog->edSysex->setText(QStringLiteral("41 1G"));
    Answers.push_back(QMessageBox::Ok);
    QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_EQ(Messages[1].Text, "\"1G\" is not a byte in hexadecimal (00 to FF).");
    EXPECT_EQ(Records(Piano()), before);
    // Needed besides Records, which holds -1 for the data of a sysex event and would not notice
    // changed bytes.
    EXPECT_EQ(Block(Piano(), index), std::vector<uint8_t>(bytes, bytes + 5));
    EXPECT_FALSE(form.MidiData().IsModified());

    // Small hexadecimal digits are taken too: f7 is stored as F7.
    dialog->edSysex->setText(QStringLiteral("41 10 42 12 f7"));
    QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Block(Piano(), dialog->EventIndex()), (std::vector<uint8_t>{0x41, 0x10, 0x42, 0x12, 0xF7}));
    EXPECT_TRUE(form.MidiData().IsModified());

    // Entered without its closing F7, the message gets one.
    auto again = Dialog(1, dialog->EventIndex());
    again->show();
    again->edSysex->selectAll();
    QTest::keyClicks(again->edSysex, QStringLiteral("7E 7F 09 01"));
    QTest::mouseClick(again->btnOK, Qt::LeftButton);
    EXPECT_EQ(again->result(), QDialog::Accepted);
    EXPECT_EQ(Block(Piano(), again->EventIndex()), (std::vector<uint8_t>{0x7E, 0x7F, 0x09, 0x01, 0xF7}));
}

TEST_F(EventPropertiesTest, MetaTextAndTempoBytes)
{
    StartSong();
    auto name = Dialog(1, 0);
    name->edMetaData->setText(QStringLiteral("Grand Piano"));
    ASSERT_TRUE(name->ApplyEvent());
    EXPECT_EQ(Piano().GetName(), "Grand Piano");

    // Track 0's tempo: 07 A1 20 (120 beats a minute) becomes 06 1A 80 (150).
    TMidiTrackStream &control = *Form->MidiData().GetTrack(0);
    const int tempo = 1;
    auto dialog = Dialog(0, tempo);
    // Makes sure that row 1 of the control track really is the tempo (meta type 51) before its
    // bytes are changed.
    EXPECT_EQ(dialog->edMetaType->value(), 0x51);
    EXPECT_EQ(dialog->edMetaData->text(), "07 A1 20");
    // The three bytes are microseconds per quarter, high byte first: 06 1A 80 is 400000, and
    // 60000000 / 400000 = 150. The old 07 A1 20 is 500000, or 120.
    dialog->edMetaData->setText(QStringLiteral("06 1A 80"));
    ASSERT_TRUE(dialog->ApplyEvent());
    EXPECT_EQ(Block(control, dialog->EventIndex()), (std::vector<uint8_t>{0x51, 0x06, 0x1A, 0x80}));

    // A tempo of two bytes is refused.
    dialog->edMetaData->setText(QStringLiteral("06 1A"));
    Answers.push_back(QMessageBox::Ok);
    EXPECT_FALSE(dialog->ApplyEvent());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "A tempo change holds three bytes: microseconds per quarter note, above 0.");
    // The refused entry leaves what the successful ApplyEvent above stored, not the tempo the song
    // began with.
    EXPECT_EQ(Block(control, dialog->EventIndex()), (std::vector<uint8_t>{0x51, 0x06, 0x1A, 0x80}));
}

TEST_F(EventPropertiesTest, TheEndOfTrackCannotMoveBeforeTheLastEvent)
{
    TMainForm &form = StartSong();
    const int end = Piano().EventCount() - 1;
    const auto before = Records(Piano());
    auto dialog = Dialog(1, end);
    // The end of track is at 710, the same tick as the last note-off, so 100 would put it before
    // most of the notes.
    dialog->edRaw->setValue(100);
    Answers.push_back(QMessageBox::Ok);
    EXPECT_FALSE(dialog->ApplyEvent());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "The end of track must stay the last event of the track");
    EXPECT_EQ(Records(Piano()), before);
    EXPECT_FALSE(form.MidiData().IsModified());
}

TEST_F(EventPropertiesTest, SystemMessagesOtherThanSysexAreRefused)
{
    StartSong();
    const auto before = Records(Piano());
    auto dialog = Dialog(1, 2);
    dialog->show();
    // Item 9 is F2, two after F0 at item 7. The dialog was loaded with a note-on, which must
    // survive the refusal as it was.
    ClickStatus(dialog.get(), 9); // F2
    Answers.push_back(QMessageBox::Ok);
    EXPECT_FALSE(dialog->ApplyEvent());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "A system message F2 cannot be stored in a track.");
    EXPECT_EQ(Records(Piano()), before);
}

TEST_F(EventPropertiesTest, APlaceOutsideItsBarIsRefusedWithItsRange)
{
    // 4/4 at 180 ticks a quarter note.
    TMainForm &form = StartSong();
    const auto before = Records(Piano());
    struct TCase
    {
        int Bar, Beat, Tick;
        const char *Message;
    };
    // A place is refused, not carried over into the next beat or bar: bar 1, beat 1, tick 180
    // would be the same tick as beat 2, tick 0, and is still an error.
    const TCase cases[] = {
        {3, 9, 0, "Bar 3 has 4 beats: the beat must lie between 1 and 4."},
        {3, 2, 99999, "A beat of bar 3 has 180 ticks: the tick must lie between 0 and 179."},
        {1, 1, 180, "A beat of bar 1 has 180 ticks: the tick must lie between 0 and 179."},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Message);
        // Emptied for each case, so that the count of 1 and Messages[0] belong to this case.
        Messages.clear();
        auto dialog = Dialog(1, 2); // the note-on of 60 at 0
        dialog->show();
        SetSpin(dialog->edBar, c.Bar);
        SetSpin(dialog->edBeat, c.Beat);
        SetSpin(dialog->edTick, c.Tick);
        Answers.push_back(QMessageBox::Ok);
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, c.Message);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(Records(Piano()), before);
    }
    // Once after the loop is enough: the cases share one song, and the flag would still be set if
    // one of them had changed it.
    EXPECT_FALSE(form.MidiData().IsModified());

    // The last tick of a beat is a place.
    auto dialog = Dialog(1, 2);
    dialog->show();
    SetSpin(dialog->edBar, 2);
    SetSpin(dialog->edBeat, 4);
    SetSpin(dialog->edTick, 179);
    QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // 720 + 540 + 179 = 1439, the last tick of bar 2; bar 3 starts at 1440.
    EXPECT_EQ(Piano().GetEvent(dialog->EventIndex())->Time, 720 + 3 * 180 + 179);
}

TEST_F(EventPropertiesTest, NoEditLeavesANoteOnWithoutItsNoteOff)
{
    TMainForm &form = StartSong();
    const auto before = Records(Piano());
    struct TCase
    {
        int Row;
        // Fills in the dialog but does not press OK; the loop does that, after the answer has been
        // queued.
        std::function<void(TfmEditEvent *)> Edit;
        const char *Message;
    };
    const TCase cases[] = {
        // The note-off of 60 (at 170, its note-on at 0) made a controller,
        // given another note, or moved before its note-on.
        {3, [](TfmEditEvent *d) { ClickStatus(d, 3); },
         "This note-off ends the note that starts at tick 0: it stays a note-off of note 60 on channel 1."},
        {3, [](TfmEditEvent *d) { SetSpin(d->edNote, 61); },
         "This note-off ends the note that starts at tick 0: it stays a note-off of note 60 on channel 1."},
        {5, [](TfmEditEvent *d) { SetSpin(d->edRaw, 100); },
         "This note-off ends the note that starts at tick 180: it cannot come before it."},
        // A program change made a note-on would sound for ever.
        {1, [](TfmEditEvent *d) { ClickStatus(d, 1); SetSpin(d->edVelocity, 90); },
         "A note-on needs its note-off: enter new notes in the note editor."},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Message);
        Messages.clear();
        auto dialog = Dialog(1, c.Row);
        dialog->show();
        // Runs after show(), since some of the edits click in the status list.
        c.Edit(dialog.get());
        Answers.push_back(QMessageBox::Ok);
        QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, c.Message);
        // Compared with the records from before the first case: a refused edit must leave both the
        // note-on and the note-off in place, so each case starts from the same track.
        EXPECT_EQ(Records(Piano()), before);
    }
    EXPECT_FALSE(form.MidiData().IsModified());

    // A note-on moved 54 bars on takes its note-off and the end of track with
    // it: the saved song ends with the note's end.
    auto dialog = Dialog(1, 8); // the note-on of 63 at 540, off at 710
    dialog->show();
    // The bar alone changes, so beat 4, tick 0 is kept: bar 55 starts at 54 x 720 = 38880, and the
    // note-on goes to 38880 + 540 = 39420.
    SetSpin(dialog->edBar, 55);
    QTest::mouseClick(dialog->btnOK, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    TMidiTrackStream &track = Piano();
    const TTrackEvent *on = track.GetEvent(dialog->EventIndex());
    EXPECT_EQ(on->Time, 54 * 720 + 540);
    const TTrackEvent *off = track.Partner(on);
    ASSERT_NE(off, nullptr);
    // Still 170 ticks after the note-on: 39590 against 39420.
    EXPECT_EQ(off->Time, 54 * 720 + 710);
    // The last record is the end of track, so the note-off has to be the one just before it,
    // although both lie at the same tick.
    EXPECT_EQ(track.EventIndex(off), track.EventCount() - 2);
    EXPECT_EQ(track.GetEvent(track.EventCount() - 1)->Time, 54 * 720 + 710);
}
