// SPDX-License-Identifier: GPL-3.0-or-later
// The Edit menu and the destructive Track commands: cut, copy, paste and
// delete through the active child window, Select All, Erase All and Kill
// with their confirmations, and the routing after a Kill.
#include "appFixtures.h"

#include "engine/cmpMidiPlayer.h"
#include "engine/cmpTrackOutputs.h"
#include "platform/unitClipboard.h"
#include "platform/unitVirtualMidi.h"
#include "windows/fmTracksheet.h"

#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QToolButton>

using namespace AppTest;

namespace {

// A track named name on channel holding one note from 0 to lastTick - 60,
// its end of track at lastTick.
Bytes EndingTrack(const std::string &name, uint8_t channel, uint32_t lastTick)
{
    return TrackChunk(Cat({Ev(0, TrackName(name)), Ev(0, {uint8_t(0x90 | channel), 60, 100}),
                           Ev(lastTick - 60, {uint8_t(0x80 | channel), 60, 0}), Ev(60, {0xFF, 0x2F, 0x00})}));
}

// Notes every 90 ticks for a long while, on channel.
Bytes BusyTrack(const std::string &name, uint8_t channel)
{
    Bytes events = Ev(0, TrackName(name));
    for (int i = 0; i < 40; ++i)
        events = Cat({events, Ev(i == 0 ? 0 : 10, {uint8_t(0x90 | channel), uint8_t(50 + i % 20), 100}),
                      Ev(80, {uint8_t(0x80 | channel), uint8_t(50 + i % 20), 0})});
    return TrackChunk(Cat({events, EndOfTrack}));
}

} // namespace

class EditCommandsTest : public TClipboardMainFormTest
{
protected:
    // Four tracks: 0 "Control", 1 "Piano" ending at 890, 2 "Bass" at 700,
    // 3 "Lead" at 960 on channel 3.
    TMainForm &StartFourTracks()
    {
        VirtualMidiService()->ClearAll();
        Start({SongFile("four.mid", Cat({Header(1, 4, 180), ControlTrack(), NoteTrack("Piano", 5),
                                        EndingTrack("Bass", 1, 700), EndingTrack("Lead", 2, 960)}))});
        QCoreApplication::processEvents();
        return *Form;
    }

    TRecordingForm *AddView()
    {
        AutoSynchronize = false;
        auto *view = TQuarvelForm::Create<TRecordingForm>();
        Form->AddChildWindow(view);
        Form->MdiArea()->setActiveSubWindow(view);
        return view;
    }

    void ActivateTrackSheet()
    {
        ASSERT_FALSE(Tracksheet.isNull());
        Form->MdiArea()->setActiveSubWindow(Tracksheet);
    }
};

TEST_F(EditCommandsTest, CopyWithTheTrackSheetActiveCopiesTheSelectionOfTheCurrentTrack)
{
    TMainForm &form = StartFourTracks();
    ActivateTrackSheet();
    TMidiTrackStream *track = form.MidiData().GetTrack(1);
    const int events = track->EventCount();
    form.SetSelectionStart(0);
    form.SetSelectionEnd(360);

    form.EditCopy->trigger();
    const std::vector<uint8_t> *payload = Clip.Data("QuarvelMidiTrackData");
    ASSERT_NE(payload, nullptr);
    // The selection ends before its end tick; the track's ranges hold both ends.
    EXPECT_EQ(*payload, track->ClipboardPayload(0, 359));
    EXPECT_EQ(track->EventCount(), events);

    // Paste over the same selection puts the same events back in place of
    // those it held.
    form.EditPaste->trigger();
    EXPECT_EQ(Clip.BeepCount, 0);
    EXPECT_EQ(track->EventCount(), events);
    EXPECT_EQ(track->ClipboardPayload(0, 359), *payload);

    form.EditCut->trigger();
    EXPECT_LT(track->EventCount(), events);
    EXPECT_TRUE(form.MidiData().IsModified());
}

// Cut takes the track's name along; pasted back, the track sheet shows it again.
TEST_F(EditCommandsTest, AWholeTrackCutAndPastedBackShowsItsTitleAgain)
{
    TMainForm &form = StartFourTracks();
    ActivateTrackSheet();
    auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
    ASSERT_NE(sheet, nullptr);
    form.SetCurrentTrack(1);
    ASSERT_EQ(sheet->CellText(1, 0), "Piano");
    const std::vector<uint8_t> whole = form.MidiData().GetTrack(1)->ClipboardPayload(0, 960);

    form.EditSelectAll->trigger();
    form.EditCut->trigger();
    EXPECT_EQ(sheet->CellText(1, 0), "");
    form.EditPaste->trigger();
    EXPECT_EQ(Clip.BeepCount, 0);
    EXPECT_EQ(form.MidiData().GetTrack(1)->ClipboardPayload(0, 960), whole) << "the track is whole again";
    EXPECT_EQ(sheet->CellText(1, 0), "Piano");
}

TEST_F(EditCommandsTest, DeleteWithAViewActiveRemovesTheRangeAndLeavesItOnTheClipboard)
{
    TMainForm &form = StartFourTracks();
    TRecordingForm *view = AddView();
    TMidiTrackStream *track = form.MidiData().GetTrack(1);
    const std::vector<uint8_t> expected = track->ClipboardPayload(180, 539);
    const int events = track->EventCount();
    form.SetSelectionStart(180);
    form.SetSelectionEnd(540);

    form.EditDelete->trigger();
    EXPECT_LT(track->EventCount(), events);
    ASSERT_NE(Clip.Data("QuarvelMidiTrackData"), nullptr);
    EXPECT_EQ(*Clip.Data("QuarvelMidiTrackData"), expected);
    // Every view heard of the change.
    EXPECT_GE(view->ContentUpdates, 1);
}

TEST_F(EditCommandsTest, WithoutAnActiveChildWindowTheEditCommandsOnlyRedraw)
{
    TMainForm &form = StartFourTracks();
    form.ViewTrackSheet->trigger();   // closes the track sheet
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(form.MdiArea()->currentSubWindow(), nullptr);
    const int events = form.MidiData().GetTrack(1)->EventCount();
    form.SetSelectionEnd(900);
    form.EditDelete->trigger();
    EXPECT_EQ(form.MidiData().GetTrack(1)->EventCount(), events);
    EXPECT_FALSE(Clip.HasFormat("QuarvelMidiTrackData"));
}

TEST_F(EditCommandsTest, SelectAllReachesTheLatestLastEvent)
{
    TMainForm &form = StartFourTracks();
    TRecordingForm *view = AddView();
    form.SetSelectionStart(50);
    form.EditSelectAll->trigger();
    EXPECT_EQ(form.SelectionStart(), 0);
    // Just after the last event, so that the selection holds it.
    EXPECT_EQ(form.SelectionEnd(), 961);
    EXPECT_EQ(view->ContentUpdates, 1);
}

TEST_F(EditCommandsTest, SelectAllOnASongWithoutTracksSelectsNothing)
{
    TMainForm &form = Start();
    form.SetSelectionStart(10);
    form.SetSelectionEnd(20);
    form.EditSelectAll->trigger();
    EXPECT_EQ(form.SelectionStart(), 0);
    EXPECT_EQ(form.SelectionEnd(), 0);
}

TEST_F(EditCommandsTest, EraseAllAndKillAskFirstAndNoChangesNothing)
{
    struct TCase
    {
        const char *Caption;
        QMessageBox::StandardButton Answer;
    };
    const TCase cases[] = {{"Erase All Events", QMessageBox::No}, {"Kill Track", QMessageBox::No}};
    TMainForm &form = StartFourTracks();
    form.SetCurrentTrack(2);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Caption);
        Messages.clear();
        Answers.push_back(c.Answer);
        (QString(c.Caption) == "Kill Track" ? form.TrackKill : form.TrackEraseAll)->trigger();
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0].Text, "Are you sure?");
        EXPECT_EQ(Messages[0].Caption, c.Caption);
        EXPECT_EQ(Messages[0].Icon, QMessageBox::Question);
        EXPECT_EQ(Messages[0].Buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(Messages[0].DefaultButton, QMessageBox::No);
        EXPECT_EQ(form.MidiData().TrackCount(), 4);
        EXPECT_EQ(form.MidiData().GetTrack(2)->GetName(), "Bass");
        EXPECT_FALSE(form.MidiData().IsModified());
    }
}

TEST_F(EditCommandsTest, EraseAllKeepsOnlyTheMetaEvents)
{
    TMainForm &form = StartFourTracks();
    form.SetCurrentTrack(2);
    Answers.push_back(QMessageBox::Yes);
    form.TrackEraseAll->trigger();
    const TMidiTrackStream *track = form.MidiData().GetTrack(2);
    ASSERT_GT(track->EventCount(), 0);
    for (int i = 0; i < track->EventCount(); ++i)
        EXPECT_EQ(track->GetEvent(i)->Data.Status, 0xFF) << i;
    EXPECT_EQ(track->GetName(), "Bass");
    auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->CellText(6, 1), QString::number(track->EventCount()));
}

TEST_F(EditCommandsTest, KillEmptiesATrackBeforeTheLastAndRemovesTheLast)
{
    TMainForm &form = StartFourTracks();
    form.SetCurrentTrack(2);
    Answers.push_back(QMessageBox::Yes);
    form.TrackKill->trigger();
    TMidiData &song = form.MidiData();
    ASSERT_EQ(song.TrackCount(), 4);
    EXPECT_EQ(song.GetTrack(2)->GetName(), "");
    EXPECT_EQ(song.GetTrack(3)->GetName(), "Lead");
    EXPECT_EQ(form.TrackPanel->text(), "Track 2 - ");
    auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->CellText(1, 1), "");

    form.SetCurrentTrack(3);
    Answers.push_back(QMessageBox::Yes);
    form.TrackKill->trigger();
    EXPECT_EQ(song.TrackCount(), 3);
    EXPECT_EQ(form.TrackPanel->text(), "Track 3");
    EXPECT_EQ(form.TrackOutputs().Count(), 3);
    EXPECT_EQ(sheet->CellText(1, 2), "");
    EXPECT_TRUE(song.IsModified());
}

TEST_F(EditCommandsTest, AfterKillingTrack2Track3StillPlaysOnItsOwnDeviceAndChannel)
{
    VirtualMidiService()->ClearAll();
    TMainForm &form = Start({SongFile("busy.mid", Cat({Header(1, 4, 180), ControlTrack(), BusyTrack("One", 0),
                                                       BusyTrack("Two", 1), BusyTrack("Three", 2)}))});
    QCoreApplication::processEvents();
    TTrackOutputs &routing = form.TrackOutputs();
    routing.Items(2)->SetPortId(1);
    routing.Items(3)->SetPortId(2);

    form.SetCurrentTrack(2);
    Answers.push_back(QMessageBox::Yes);
    form.TrackKill->trigger();
    ASSERT_EQ(routing.Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(routing.Items(i)->Track(), form.MidiData().GetTrack(i)) << i;
    // The emptied track keeps the device of the one removed.
    EXPECT_EQ(routing.Items(2)->PortId(), 1);
    EXPECT_EQ(routing.PortOf(3), 2);

    TVirtualMidiService *midi = VirtualMidiService();
    midi->ClearAll();
    form.btnPlay->click();
    const auto noteOnsOn = [&](int device, uint8_t status) {
        int count = 0;
        for (uint32_t message : midi->ReceivedMessages(device))
            count += (message & 0xFF) == status && (message >> 16 & 0x7F) != 0;
        return count;
    };
    ASSERT_TRUE(WaitFor([&] { return noteOnsOn(2, 0x92) >= 3; }));
    form.btnStop->click();
    // Nothing of track 3 went anywhere else, and the killed track is silent.
    EXPECT_EQ(noteOnsOn(0, 0x92), 0);
    EXPECT_EQ(noteOnsOn(1, 0x92), 0);
    EXPECT_EQ(noteOnsOn(1, 0x91), 0);
    EXPECT_GE(noteOnsOn(0, 0x90), 1);
}

TEST_F(EditCommandsTest, CopyThenPasteInsertBringsTheRangeWithItsNotesToTheSelectionStart)
{
    TMainForm &form = StartFourTracks();
    ActivateTrackSheet();
    QStringList items;
    for (QAction *action : form.mnuEdit->actions())
        items.append(action->text());
    EXPECT_EQ(items.indexOf("Paste &Insert"), items.indexOf("&Paste") + 1);
    EXPECT_EQ(form.EditPasteInsert->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));

    // Piano's notes: 0-170, 180-350, 360-530, ... The range 100..400 cuts
    // the first note's beginning off and the third note's end.
    TMidiTrackStream *track = form.MidiData().GetTrack(1);
    form.SetSelectionStart(100);
    form.SetSelectionEnd(400);
    form.EditCopy->trigger();
    const int before = track->EventCount();
    form.SetSelectionStart(2000);
    form.EditPasteInsert->trigger();
    EXPECT_TRUE(Messages.empty());

    // Copied: the second note whole, the third note's on and its off after
    // the range; not the first note's off. 100 -> 2000.
    std::vector<std::pair<int32_t, int>> pasted;
    for (int i = 0; i < track->EventCount(); ++i) {
        const TTrackEvent *e = track->GetEvent(i);
        if (e->Time >= 2000 && e->Data.Status < 0xF0)
            pasted.emplace_back(e->Time, e->Data.Status);
    }
    const std::vector<std::pair<int32_t, int>> expected = {{2080, 0x90}, {2250, 0x80}, {2260, 0x90}, {2430, 0x80}};
    EXPECT_EQ(pasted, expected);
    EXPECT_EQ(track->EventCount(), before + 4);
    const TTrackEvent *on = track->GetEvent(track->FindEvent(2260, false));
    ASSERT_NE(track->Partner(on), nullptr);
    EXPECT_EQ(track->Partner(on)->Time, 2430);
    EXPECT_TRUE(form.MidiData().IsModified());
    auto *sheet = qobject_cast<TTracksheetForm *>(Tracksheet.data());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->CellText(6, 0), QString::number(track->EventCount()));

    // Paste with nothing selected (the selection ends before it starts)
    // replaces nothing: the events go in at the selection start once more.
    const int count = track->EventCount();
    form.EditPaste->trigger();
    EXPECT_EQ(track->EventCount(), count + 4);
}

TEST_F(EditCommandsTest, PasteInsertRefusesDataItCannotReadWithAMessage)
{
    TMainForm &form = StartFourTracks();
    form.SetCurrentTrack(2);
    TMidiTrackStream *track = form.MidiData().GetTrack(2);
    const int before = track->EventCount();
    // Another program's bytes under the track format's name: a count of
    // 1000 records in a payload of 20 bytes.
    std::vector<uint8_t> bad(20, 0);
    bad[0] = 0xE8;
    bad[1] = 0x03;
    Clip.SetForeign("QuarvelMidiTrackData", bad);
    Answers.push_back(QMessageBox::Ok);
    form.EditPasteInsert->trigger();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "Unable to paste: Invalid clipboard data");
    EXPECT_EQ(track->EventCount(), before);
    EXPECT_FALSE(form.MidiData().IsModified());
}
