// SPDX-License-Identifier: GPL-3.0-or-later
// Track Properties: what the dialog shows for a track, how the patch list
// follows the device and the bank and program boxes, and what OK does to the
// song, the routing and the track sheet, new tracks included.
#include "appFixtures.h"
#include "modalDialogs.h"

#include "engine/cmpInstrument.h"
#include "engine/cmpTrackOutputs.h"
#include "platform/unitVirtualMidi.h"
#include "windows/fmSelectTrack.h"
#include "windows/fmTrackProperties.h"
#include "windows/fmTracksheet.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>

using namespace AppTest;

namespace {

// Each value under this key is named after an output device and holds the path of that device's
// instrument file.
const QString OutputPortsKey = QStringLiteral("Software\\Vantrel\\Quarvel 3\\Properties\\Output Ports");

// Three patches: two in bank 0, and program 5 once more in bank 1.
void WriteInstrument(const std::string &path)
{
    TInstrument instrument;
    instrument.SetInstrumentName("Test Keys");
    // The order matters, because the tests choose patches by position: entry 1 is bank 0 program 5
    // and entry 2 is bank 1 program 5. Sharing program 5 shows whether a lookup takes the bank
    // into account.
    const struct
    {
        int Bank, Program;
        const char *Name, *Comment;
    } patches[] = {
        {0, 0, "Grand Piano", "Bright and full"},
        {0, 5, "Electric Piano", "Tines"},
        {1, 5, "Stage Piano", "Only in bank one"},
    };
    for (const auto &p : patches) {
        TPatch *patch = instrument.AddPatch();
        patch->SetBankNo(p.Bank);
        patch->SetPatchNo(p.Program);
        patch->SetPatchName(p.Name);
        patch->SetComment(p.Comment);
    }
    instrument.SaveToFile(path);
}

// Turns to the second tab with a real click. The device and patch boxes need their page showing
// before they can take the focus, so this comes before each ChooseEntry.
void ShowPatchPage(TTrackPropertiesForm *dialog)
{
    QTabBar *tabs = dialog->PageControl->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
}

// Chooses a combo box entry with the keys, as the user does.
void ChooseEntry(QComboBox *box, int index)
{
    box->setFocus();
    // Home gives a known start whatever was chosen before, so index counts the Down presses: for 2
    // the box goes to entry 0, then 1, then 2. The entries on the way are chosen for a moment too,
    // and the dialog reacts to them.
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(box, Qt::Key_Down);
}

void TypeNumber(QSpinBox *box, const QString &text)
{
    box->setFocus();
    box->selectAll();
    // The old number is deleted as a step of its own, so an empty text leaves the box empty
    // instead of keeping the old digits.
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

} // namespace

class TrackPropertiesTest : public TMainFormTest
{
protected:
    // Devices 1 and 3 have the test instrument, 2 and 4 a file that does
    // not exist, so no instrument.
    TMainForm &StartWithInstruments(const QStringList &params = {})
    {
        const std::string instrument = Songs.File("keys.qvi");
        WriteInstrument(instrument);
        {
            // The values have to be in place before Start, and the inner block ends the TReg's
            // life before the program runs.
            TReg outputs(TRegRoot::CurrentUser, OutputPortsKey, true);
            outputs.WriteString(QStringLiteral("Virtual Out 1"), QString::fromStdString(instrument));
            outputs.WriteString(QStringLiteral("Virtual Out 2"), QString::fromStdString(Songs.File("none.qvi")));
            outputs.WriteString(QStringLiteral("Virtual Out 3"), QString::fromStdString(instrument));
            outputs.WriteString(QStringLiteral("Virtual Out 4"), QString::fromStdString(Songs.File("none.qvi")));
        }
        // Emptied before Start, so that the messages read later come from this test's run alone.
        VirtualMidiService()->ClearAll();
        TMainForm &form = Start(params);
        // The track sheet opens only after the start command has finished. Without this turn of
        // the event loop Tracksheet would still be null in the tests that read it.
        QCoreApplication::processEvents();
        return form;
    }

    // With the control track in front the song has tracks 0 to 2: "Piano" is 1, "Bass" is 2, and 3
    // is the first free number.
    QString ThreeTrackSong() { return SongFile("three.mid", Format1Song({{"Piano", 2}, {"Bass", 2}})); }

    // Every output of the routing plays the track of its own number.
    ::testing::AssertionResult RoutingAligned()
    {
        TMidiData &song = Form->MidiData();
        // The counts are compared first because the loop uses one index for both lists.
        if (Form->TrackOutputs().Count() != song.TrackCount())
            return ::testing::AssertionFailure() << Form->TrackOutputs().Count() << " outputs for "
                                                 << song.TrackCount() << " tracks";
        for (int i = 0; i < song.TrackCount(); ++i)
            if (Form->TrackOutputs().Items(i)->Track() != song.GetTrack(i))
                return ::testing::AssertionFailure() << "output " << i << " plays another track";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(TrackPropertiesTest, OkOnANewSongMakesTrackZeroAndTheTrackOnTheChosenDevice)
{
    TMainForm &form = StartWithInstruments();
    ASSERT_EQ(form.MidiData().TrackCount(), 0);
    // The current track is only a number and may name a track the song lacks. Here OK has to make
    // track 0 as well, which is why the count ends at 2.
    ASSERT_EQ(form.CurrentTrack(), 1);
    QString caption;
    QStringList ports;
    // The driver is set up before the command, because trigger() does not return until the dialog
    // has closed. What the lambda stores in caption and ports is checked afterwards, and Ran()
    // catches a dialog that never opened, whose checks would otherwise be skipped unnoticed.
    TModalDriver<TTrackPropertiesForm> user([&](TTrackPropertiesForm *dialog) {
        caption = dialog->windowTitle();
        for (int i = 0; i < dialog->cbPort->count(); ++i)
            ports.append(dialog->cbPort->itemText(i));
        // The design values of a track that does not exist yet.
        EXPECT_EQ(dialog->edTitle->text(), "");
        EXPECT_EQ(dialog->udChannel->value(), 1);
        EXPECT_EQ(dialog->PageControl->currentWidget(), dialog->pgGeneral);
        QTest::keyClicks(dialog->edTitle, "Lead");
        // The box counts channels from 1 and the track from 0, so 3 typed here becomes Channel 2
        // below and shows as "3" again in the sheet.
        TypeNumber(dialog->udChannel, "3");
        ShowPatchPage(dialog);
        // The device comes before the patch, since the patch list is filled from the device's
        // instrument. Entry 2 is "Virtual Out 3", which has the test instrument.
        ChooseEntry(dialog->cbPort, 2);
        ChooseEntry(dialog->cbInstrument, 1);
        QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    });
    form.TrackProperties->trigger();
    ASSERT_TRUE(user.Ran());

    EXPECT_EQ(caption, "Track Properties - Track 1");
    EXPECT_EQ(ports, QStringList({"Virtual Out 1", "Virtual Out 2", "Virtual Out 3", "Virtual Out 4"}));
    TMidiData &song = form.MidiData();
    ASSERT_EQ(song.TrackCount(), 2);
    EXPECT_TRUE(RoutingAligned());
    // The chosen device goes to track 1 alone; track 0, made only to fill the numbering, gets the
    // default port.
    EXPECT_EQ(form.TrackOutputs().Items(0)->PortId(), form.TrackOutputs().DefaultOutputPort());
    EXPECT_EQ(form.TrackOutputs().Items(1)->PortId(), 2);
    TMidiTrackStream *track = song.GetTrack(1);
    EXPECT_EQ(track->GetName(), "Lead");
    EXPECT_EQ(track->Channel, 2);
    EXPECT_EQ(track->Patch, 5);
    EXPECT_EQ(track->PatchName, "Electric Piano");
    EXPECT_EQ(form.TrackPanel->text(), "Track 1 - Lead");
    EXPECT_TRUE(song.IsModified());

    auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
    ASSERT_NE(sheet, nullptr);
    // The sheet has no row for track 0, so row 0 is track 1. The columns read are number, title,
    // instrument, channel, bank and patch.
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(sheet->CellText(column, 0), QStringList({"1", "Lead", "Electric Piano", "3", "0", "5"})[column]);
}

TEST_F(TrackPropertiesTest, ThePatchListFollowsTheDeviceAndTheBoxes)
{
    TMainForm &form = StartWithInstruments({ThreeTrackSong()});
    TModalDriver<TTrackPropertiesForm> user([&](TTrackPropertiesForm *dialog) {
        // Track 1 on device 1, program 0, bank 0: the piano is found.
        EXPECT_EQ(dialog->edTitle->text(), "Piano");
        EXPECT_EQ(dialog->cbPort->currentIndex(), 0);
        ASSERT_EQ(dialog->cbInstrument->count(), 3);
        EXPECT_EQ(dialog->cbInstrument->currentText(), "Grand Piano");
        EXPECT_EQ(dialog->stComment->text(), "Bright and full");
        ShowPatchPage(dialog);

        // Choosing a patch fills the boxes and shows its comment.
        ChooseEntry(dialog->cbInstrument, 2);
        EXPECT_EQ(dialog->udBank->value(), 1);
        EXPECT_EQ(dialog->udPatch->value(), 5);
        EXPECT_EQ(dialog->stComment->text(), "Only in bank one");

        // A bank and program no patch has: no choice, no comment.
        TypeNumber(dialog->udBank, "7");
        EXPECT_EQ(dialog->cbInstrument->currentIndex(), -1);
        EXPECT_TRUE(dialog->stComment->text().isEmpty());
        // Bank 0 again finds program 5 of bank 0.
        TypeNumber(dialog->udBank, "0");
        EXPECT_EQ(dialog->cbInstrument->currentText(), "Electric Piano");
        EXPECT_EQ(dialog->stComment->text(), "Tines");
        // A box left empty is not a number.
        TypeNumber(dialog->udPatch, "");
        // The text is checked, not value(), because a spin box can go on returning its last number
        // while its text is empty.
        EXPECT_EQ(dialog->udPatch->text(), "");
        EXPECT_EQ(dialog->cbInstrument->currentIndex(), -1);
        EXPECT_TRUE(dialog->stComment->text().isEmpty());

        // A device without an instrument empties the list.
        ChooseEntry(dialog->cbPort, 1);
        EXPECT_EQ(dialog->cbInstrument->count(), 0);
        EXPECT_EQ(dialog->PatchSource(), nullptr);
        ChooseEntry(dialog->cbPort, 0);
        EXPECT_EQ(dialog->cbInstrument->count(), 3);
        dialog->btnCancel->click();
    });
    form.TrackProperties->trigger();
    EXPECT_TRUE(user.Ran());
    // Cancel changes nothing.
    EXPECT_FALSE(form.MidiData().IsModified());
    EXPECT_EQ(form.MidiData().GetTrack(1)->GetName(), "Piano");
}

TEST_F(TrackPropertiesTest, ChannelTenIsNamedAndOfferedFromTheDrumKits)
{
    // Every device has the General MIDI instrument beside the program.
    const Bytes drums = TrackChunk(
        Cat({Ev(0, TrackName("Drums")), Ev(0, {0xC9, 0}), Ev(0, {0x99, 36, 100}), Ev(180, {0x89, 36, 0}), EndOfTrack}));
    TMainForm &form = Start({SongFile("drums.mid", Cat({Header(1, 2, 180), ControlTrack(), drums}))});
    QCoreApplication::processEvents();
    // The low half of the status byte 0xC9 is the channel index, 9, which the sheet and the dialog
    // show as 10.
    ASSERT_EQ(form.MidiData().GetTrack(1)->Channel, 9);
    EXPECT_EQ(form.MidiData().GetTrack(1)->PatchName, "Standard Kit");
    auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->CellText(2, 0), "Standard Kit");
    EXPECT_EQ(sheet->CellText(3, 0), "10");

    TModalDriver<TTrackPropertiesForm> user([&](TTrackPropertiesForm *dialog) {
        ShowPatchPage(dialog);
        EXPECT_EQ(dialog->cbInstrument->currentText(), "Standard Kit");
        EXPECT_EQ(dialog->cbInstrument->count(), 9) << "the kits only";
        // Another channel offers the melodic patches, and back again the kits.
        dialog->PageControl->setCurrentWidget(dialog->pgGeneral);
        // The program stays 0 and only the channel changes: program 0 is "Standard Kit" on channel
        // 10 and "Acoustic Grand Piano" on channel 1.
        TypeNumber(dialog->udChannel, "1");
        EXPECT_EQ(dialog->cbInstrument->currentText(), "Acoustic Grand Piano");
        EXPECT_EQ(dialog->cbInstrument->count(), 128);
        TypeNumber(dialog->udChannel, "10");
        ShowPatchPage(dialog);
        ChooseEntry(dialog->cbInstrument, 4); // the fifth kit, "TR-808 Kit"
        // An entry's position is not its program: the kits' numbers have gaps, and entry 4 is
        // program 25.
        EXPECT_EQ(dialog->udPatch->value(), 25);
        QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    });
    form.TrackProperties->trigger();
    ASSERT_TRUE(user.Ran());
    EXPECT_EQ(form.MidiData().GetTrack(1)->PatchName, "TR-808 Kit");
    EXPECT_EQ(sheet->CellText(2, 0), "TR-808 Kit");
}

TEST_F(TrackPropertiesTest, OkKeepsTheBankAndNamesThePatchOfTheTracksOwnBank)
{
    TMainForm &form = StartWithInstruments({ThreeTrackSong()});
    form.SetCurrentTrack(2);
    TModalDriver<TTrackPropertiesForm> user([&](TTrackPropertiesForm *dialog) {
        // The keys add to the title already there, so "Bass" becomes "Bass Guitar".
        QTest::keyClicks(dialog->edTitle, " Guitar");
        ShowPatchPage(dialog);
        // "Stage Piano" lives in bank 1.
        ChooseEntry(dialog->cbInstrument, 2);
        QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    });
    form.TrackProperties->trigger();
    ASSERT_TRUE(user.Ran());
    TMidiTrackStream *track = form.MidiData().GetTrack(2);
    EXPECT_EQ(track->GetName(), "Bass Guitar");
    EXPECT_EQ(track->Patch, 5);
    // The choice put bank 1 in the dialog's box, but OK takes over only the program. The name is
    // then looked up with the track's own bank, and bank 0 with program 5 gives "Electric Piano",
    // not the "Stage Piano" that was clicked.
    EXPECT_EQ(track->Bank, 0);
    EXPECT_EQ(track->PatchName, "Electric Piano");
    auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->CellText(1, 1), "Bass Guitar");
    EXPECT_EQ(sheet->CellText(2, 1), "Electric Piano");
    EXPECT_EQ(sheet->CellText(4, 1), "0");
    EXPECT_EQ(sheet->CellText(5, 1), "5");
    // The new program reaches the track's device at once: the track is
    // current, so its patch is sent.
    bool programSent = false;
    // The status is in the lowest byte and the first data byte above it. For 0x05C1 the mask 0xF0
    // leaves 0xC0, a program change on whichever channel, and shifting by 8 gives program 5. One
    // match among the messages is enough.
    for (uint32_t message : VirtualMidiService()->ReceivedMessages(0))
        programSent |= (message & 0xF0) == 0xC0 && (message >> 8 & 0x7F) == 5;
    EXPECT_TRUE(programSent);
}

TEST_F(TrackPropertiesTest, SelectingTheEmptyEntryOfTrack3ThenOkMakesTrack3)
{
    TMainForm &form = StartWithInstruments({ThreeTrackSong()});
    TModalDriver<TSelectTrackForm> choose([&](TSelectTrackForm *dialog) {
        QListWidget *list = dialog->lbTrackNames;
        EXPECT_EQ(list->item(2)->text(), "3 - <Empty>");
        // The click goes to the viewport because visualItemRect gives viewport coordinates. Entry
        // 2 stands for track 3, as the list starts at track 1.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
        dialog->BitBtn1->click();
    });
    form.TrackSelect->trigger();
    ASSERT_TRUE(choose.Ran());
    EXPECT_EQ(form.CurrentTrack(), 3);
    auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->dgTracks->Row(), 2);

    TModalDriver<TTrackPropertiesForm> user([&](TTrackPropertiesForm *dialog) {
        QTest::keyClicks(dialog->edTitle, "Strings");
        ShowPatchPage(dialog);
        // Entry 3 is a device without an instrument, so the track is made with an empty patch
        // list.
        ChooseEntry(dialog->cbPort, 3);
        dialog->btnOk->click();
    });
    form.TrackProperties->trigger();
    ASSERT_TRUE(user.Ran());
    ASSERT_EQ(form.MidiData().TrackCount(), 4);
    EXPECT_TRUE(RoutingAligned());
    EXPECT_EQ(form.TrackOutputs().Items(3)->PortId(), 3);
    EXPECT_EQ(form.MidiData().GetTrack(3)->GetName(), "Strings");
    EXPECT_EQ(sheet->CellText(1, 2), "Strings");
}

TEST_F(TrackPropertiesTest, ANumberBeyondTheNextFreeOneMakesTheTracksBetween)
{
    TMainForm &form = StartWithInstruments({ThreeTrackSong()});
    // Tracks 0 to 2 exist, so OK has to make 3, 4 and 5 before 6, seven tracks in all. The title
    // and the device from the dialog belong to track 6 only.
    form.SetCurrentTrack(6);
    TModalDriver<TTrackPropertiesForm> user([&](TTrackPropertiesForm *dialog) {
        QTest::keyClicks(dialog->edTitle, "Far");
        ShowPatchPage(dialog);
        ChooseEntry(dialog->cbPort, 2);
        dialog->btnOk->click();
    });
    form.TrackProperties->trigger();
    ASSERT_TRUE(user.Ran());
    TMidiData &song = form.MidiData();
    ASSERT_EQ(song.TrackCount(), 7);
    EXPECT_TRUE(RoutingAligned());
    for (int track = 3; track <= 5; ++track) {
        EXPECT_EQ(song.GetTrack(track)->GetName(), "") << track;
        EXPECT_EQ(form.TrackOutputs().Items(track)->PortId(), form.TrackOutputs().DefaultOutputPort()) << track;
    }
    EXPECT_EQ(song.GetTrack(6)->GetName(), "Far");
    EXPECT_EQ(form.TrackOutputs().Items(6)->PortId(), 2);
    EXPECT_EQ(form.TrackPanel->text(), "Track 6 - Far");
}

TEST_F(TrackPropertiesTest, ANumberBeyondTheLastRowIsRefusedWithAMessage)
{
    TMainForm &form = StartWithInstruments({ThreeTrackSong()});
    form.SetCurrentTrack(300);
    // The answer is queued before the command, because the message box opens while trigger() is
    // still running.
    Answers.push_back(QMessageBox::Ok);
    form.TrackProperties->trigger();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "Track 300 cannot be made: track numbers go from 0 to 255.");
    // The count is still 3, so the refusal comes before any track in between is made.
    EXPECT_EQ(form.MidiData().TrackCount(), 3);
    EXPECT_FALSE(form.MidiData().IsModified());
    EXPECT_TRUE(RoutingAligned());
}

TEST_F(TrackPropertiesTest, ADoubleClickInTheTrackSheetOpensTheRowsTrack)
{
    StartWithInstruments({ThreeTrackSong()});
    auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
    ASSERT_NE(sheet, nullptr);
    QString caption, title;
    TModalDriver<TTrackPropertiesForm> user([&](TTrackPropertiesForm *dialog) {
        caption = dialog->windowTitle();
        title = dialog->edTitle->text();
        dialog->reject();
    });
    // Row 1 is track 2, and column 1 is its title.
    const QPoint at = sheet->dgTracks->CellRect(1, 1).center();
    // The single click makes the row's track current, and the double click then opens the dialog
    // for it. The driver above must already be waiting, as the dialog runs inside the double
    // click.
    QTest::mouseClick(sheet->dgTracks->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(sheet->dgTracks->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(user.Ran());
    EXPECT_EQ(caption, "Track Properties - Track 2");
    EXPECT_EQ(title, "Bass");
}
