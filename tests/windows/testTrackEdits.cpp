// SPDX-License-Identifier: GPL-3.0-or-later
// The Track menu's Quantize, Slide, Transpose and Velocity dialogs applied
// to the current track, Edit's Select To Start and Select To End, Paste over
// the selection, the signature dialogs of Song Properties and the event
// list's Insert.
#include "appFixtures.h"
#include "modalDialogs.h"

#include "controls/cmpBarControl.h"
#include "controls/cmpMidiGrid.h"
#include "controls/cmpSpinBox.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/unitBarPlaces.h"
#include "windows/fmEventList.h"
#include "windows/fmEventProperties.h"
#include "windows/fmGotoPosition.h"
#include "windows/fmSignature.h"
#include "windows/fmSongProperties.h"
#include "windows/fmTrackEdits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

using namespace AppTest;

namespace {

// Notes played off the grid (180 ticks per quarter, a sixteenth is 45):
// starts 7, 100, 250 and 413, each 50 ticks long, keys 60 to 63.
Bytes OffGridTrack()
{
    // Ev() takes the distance from the previous event, not an absolute tick, so each note's
    // distance is worked out from the table of starts.
    Bytes events = Ev(0, TrackName("Played"));
    uint32_t last = 0;
    const uint32_t starts[] = {7, 100, 250, 413};
    for (int i = 0; i < 4; ++i) {
        // The gap runs from the end of the previous note: 7 - 0, 100 - 57, 250 - 150 and 413 - 300
        // give 7, 43, 100 and 113. Velocities rise with the keys: 40, 60, 80, 100. The starts must
        // stay more than 50 ticks apart, or the unsigned difference would wrap around.
        events = Cat({events, Ev(starts[i] - last, {0x90, uint8_t(60 + i), uint8_t(40 + 20 * i)}),
                      Ev(50, {0x80, uint8_t(60 + i), 0})});
        last = starts[i] + 50;
    }
    // The end of track follows the last note-off without a gap, so it falls on tick 463, which the
    // Select To End test depends on.
    return TrackChunk(Cat({events, EndOfTrack}));
}

// Reads the first two columns of the top-level rows, the position and the signature, in display
// order, so a whole list can be compared in one expectation.
QList<QStringList> Rows(const QTreeWidget *list)
{
    QList<QStringList> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.append({list->topLevelItem(i)->text(0), list->topLevelItem(i)->text(1)});
    return rows;
}

} // namespace

// Opens a song in the real main form and reads the result back from the song data rather than from
// the dialogs. The readers go through the track afresh on each call, so a test can call them
// before and after a command and compare the two.
class TrackEditsTest : public TClipboardMainFormTest
{
protected:
    TMainForm &StartPlayed()
    {
        // Track 0 is the control track and track 1 the played one. The tests that start here do
        // not choose a track themselves: they rely on track 1 being current once the song is open.
        Start({SongFile("played.mid", Cat({Header(1, 2, 180), ControlTrack(), OffGridTrack()}))});
        QCoreApplication::processEvents();
        return *Form;
    }
    // Holds for the tests that build their own song too, since they also put the control track
    // first and the notes second.
    TMidiTrackStream &Played() { return *Form->MidiData().GetTrack(1); }
    // Each note as start, end, key and velocity, in the order of the starts.
    std::vector<std::array<int, 4>> Notes()
    {
        std::vector<std::array<int, 4>> notes;
        for (int i = 0; i < Played().EventCount(); ++i) {
            const TTrackEvent *e = Played().GetEvent(i);
            // The status is tested first, so that only channel messages reach IsNoteOn(); meta
            // events such as the track name have a status of 0xF0 or above.
            if (e->Data.Status < 0xF0 && Midi::IsNoteOn(e->Data)) {
                const TTrackEvent *off = Played().Partner(e);
                // The end comes from the paired note-off. A note without one is listed with an end
                // of -1, so a command that loses the pairing shows up as a wrong value instead of
                // a crash.
                notes.push_back({e->Time, off ? off->Time : -1, e->Data.Data1, e->Data.Data2});
            }
        }
        return notes;
    }
    std::vector<int> Starts()
    {
        std::vector<int> starts;
        for (const auto &note : Notes())
            starts.push_back(note[0]);
        return starts;
    }
};

// The nearest multiple of 45 is expected for each start: 7 goes down to 0, 100 down to 90 (2 x
// 45), 250 up to 270 (6 x 45) and 413 down to 405 (9 x 45).
TEST_F(TrackEditsTest, QuantizeWithItsDefaultsPutsEveryNoteStartOnTheSixteenths)
{
    TMainForm &form = StartPlayed();
    EXPECT_TRUE(form.TrackQuantize->isEnabled());
    // The driver has to exist before the command is triggered, because its callback fills in and
    // closes the dialog while trigger() is still under way.
    TModalDriver<TQuantizeForm> user([&](TQuantizeForm *dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Quantize");
        EXPECT_EQ(dialog->cbGrid->currentText(), "1/16");
        EXPECT_EQ(dialog->cbGrid->count(), 9);
        EXPECT_EQ(dialog->edStrength->value(), 100);
        EXPECT_EQ(dialog->edSwing->value(), 0);
        EXPECT_TRUE(dialog->rbNoteStarts->isChecked());
        EXPECT_NE(dialog->btnHelp, nullptr);
        dialog->btnOk->click();
    });
    form.TrackQuantize->trigger();
    // Without this check the expectations inside the callback would be skipped unnoticed if the
    // dialog did not open.
    EXPECT_TRUE(user.Ran());
    EXPECT_EQ(Starts(), (std::vector<int>{0, 90, 270, 405}));
    // Only the starts are quantized, so the note-offs have to move by the same amount as their
    // note-ons: the note at 250 becomes 270 to 320.
    for (const auto &note : Notes())
        EXPECT_EQ(note[1] - note[0], 50);
    EXPECT_TRUE(form.MidiData().IsModified());
}

TEST_F(TrackEditsTest, QuantizeWorksOnTheSelectionAndCancelChangesNothing)
{
    TMainForm &form = StartPlayed();
    TModalDriver<TQuantizeForm> cancel([](TQuantizeForm *dialog) { dialog->btnCancel->click(); });
    form.TrackQuantize->trigger();
    EXPECT_TRUE(cancel.Ran());
    EXPECT_EQ(Starts(), (std::vector<int>{7, 100, 250, 413}));
    // The range takes in the starts 100 and 250 but neither 7 nor 413, so one run shows both that
    // the selection is quantized and that the rest stays.
    form.SetSelectionStart(90);
    form.SetSelectionEnd(300);
    TModalDriver<TQuantizeForm> user([](TQuantizeForm *dialog) {
        dialog->cbGrid->setCurrentIndex(3); // 1/4: 180 ticks
        dialog->btnOk->click();
    });
    form.TrackQuantize->trigger();
    // On a grid of 180, 100 is nearer to 180 than to 0, and 250 is nearer to 180 than to 360, so
    // both notes end up on the same tick and both must survive.
    EXPECT_EQ(Starts(), (std::vector<int>{7, 180, 180, 413}));
}

TEST_F(TrackEditsTest, SlideMovesForwardsAndRefusesToGoBeforeTheStart)
{
    TMainForm &form = StartPlayed();
    TModalDriver<TSlideForm> forwards([](TSlideForm *dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Slide");
        EXPECT_TRUE(dialog->rbForwards->isChecked());
        dialog->edBars->setValue(1);
        dialog->edBeats->setValue(1);
        dialog->edTicks->setValue(3);
        dialog->btnOk->click();
    });
    form.TrackSlide->trigger();
    EXPECT_TRUE(forwards.Ran());
    // A 4/4 bar of 720 ticks, a beat of 180, and 3.
    EXPECT_EQ(Starts(), (std::vector<int>{910, 1003, 1153, 1316}));

    // The refusal is shown in a message box. The answer is queued beforehand, and the text is then
    // read from Messages.
    Answers.push_back(QMessageBox::Ok);
    TModalDriver<TSlideForm> backwards([](TSlideForm *dialog) {
        // Two bars are 1440 ticks, more than the first start at 910, so the slide would end before
        // tick 0. It is refused as a whole: no note moves, not even part of the way.
        dialog->edBars->setValue(2);
        dialog->rbBackwards->setChecked(true);
        dialog->btnOk->click();
    });
    form.TrackSlide->trigger();
    // This has to be an ASSERT, since the next line indexes the first message.
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "The events cannot be moved before the start of the song");
    EXPECT_EQ(Starts(), (std::vector<int>{910, 1003, 1153, 1316}));
}

TEST_F(TrackEditsTest, TransposeAndVelocityChangeTheNotesOrExplainARefusal)
{
    TMainForm &form = StartPlayed();
    ASSERT_TRUE(form.TrackTranspose->isEnabled());
    QStringList items;
    for (QAction *action : form.mnuTrack->actions())
        items.append(action->text());
    // The menu order is checked by the captions, so Transpose and Velocity must directly follow
    // Quantize with no separator or other command between them.
    EXPECT_EQ(items.indexOf("&Transpose..."), items.indexOf("&Quantize") + 1);
    EXPECT_EQ(items.indexOf("&Velocity..."), items.indexOf("&Quantize") + 2);

    TModalDriver<TTransposeForm> up([](TTransposeForm *dialog) {
        EXPECT_EQ(dialog->edSemitones->minimum(), -127);
        EXPECT_EQ(dialog->edSemitones->maximum(), 127);
        dialog->edSemitones->setValue(12);
        dialog->btnOk->click();
    });
    const std::vector<std::array<int, 4>> played = Notes();
    form.TrackTranspose->trigger();
    EXPECT_EQ(Notes()[0][2], 72);
    // The note-off has to carry the new key as well, or it would no longer match its note-on.
    // FindEvent() gives the index of the event at tick 7, the first note-on.
    EXPECT_EQ(Played().Partner(Played().GetEvent(Played().FindEvent(7, false)))->Data.Data1, 72);
    // One step, named after the command.
    EXPECT_EQ(form.EditUndelete->statusTip(), QStringLiteral("Undo Transpose"));
    const std::vector<std::array<int, 4>> transposed = Notes();
    // The shortcuts are sent to the window itself, so it is activated first. Their effect is
    // waited for rather than expected at once.
    form.activateWindow();
    QTest::keyClick(form.windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EVENTUALLY(Notes() == played);
    QTest::keyClick(form.windowHandle(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EVENTUALLY(Notes() == transposed);

    Answers.push_back(QMessageBox::Ok);
    TModalDriver<TTransposeForm> tooHigh([](TTransposeForm *dialog) {
        // The keys are now 72 to 75, and 60 more would make 132 to 135. As with Slide, nothing is
        // changed when a note would leave the range, so the last key is still 75 and not 127.
        dialog->edSemitones->setValue(60);
        dialog->btnOk->click();
    });
    form.TrackTranspose->trigger();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, "Transposing would move notes outside 0 to 127");
    EXPECT_EQ(Notes()[3][2], 75);

    TModalDriver<TVelocityForm> scale([](TVelocityForm *dialog) {
        EXPECT_TRUE(dialog->rbScale->isChecked());
        // The dialog opens on scaling. Switching to adding comes before the limits are read and
        // the amount is set, because the lower limit checked here is the one for adding.
        dialog->rbAdd->setChecked(true);
        EXPECT_EQ(dialog->edAmount->minimum(), -126);
        dialog->edAmount->setValue(60);
        dialog->btnOk->click();
    });
    form.TrackVelocity->trigger();
    // 40, 60, 80, 100 plus 60, kept at 127 at most.
    std::vector<int> velocities;
    for (const auto &note : Notes())
        velocities.push_back(note[3]);
    EXPECT_EQ(velocities, (std::vector<int>{100, 120, 127, 127}));
}

TEST_F(TrackEditsTest, SelectToStartAndSelectToEndReachFromThePlayPosition)
{
    TMainForm &form = StartPlayed();
    form.MidiPlayer().SetPosition(200);
    form.EditSelectToStart->trigger();
    EXPECT_EQ(form.SelectionStart(), 0);
    EXPECT_EQ(form.SelectionEnd(), 200);
    // The play position is still 200, so the second command replaces the selection 0 to 200 with
    // one that begins where the first ended.
    form.EditSelectToEnd->trigger();
    EXPECT_EQ(form.SelectionStart(), 200);
    // The track's last event, its end of track, at 463: the selection holds it.
    EXPECT_EQ(form.SelectionEnd(), 464);
}

TEST_F(TrackEditsTest, PasteReplacesTheSelectionAndPasteInsertMakesRoom)
{
    TMainForm &form = StartPlayed();
    // Clears the flag so that the check at the end of the test can only be met by the edits made
    // here.
    form.MidiData().ClearModified();
    form.MdiArea()->setActiveSubWindow(Tracksheet);
    // Copy the first note's sixteenth, [0, 90).
    form.SetSelectionStart(0);
    form.SetSelectionEnd(90);
    form.EditCopy->trigger();
    // Paste it over [240, 300): the note at 250 goes, the copy lands at 240.
    form.SetSelectionStart(240);
    form.SetSelectionEnd(300);
    form.EditPaste->trigger();
    EXPECT_TRUE(Messages.empty());
    // The copied note starts 7 ticks into the copied range, and that offset is kept: 240 + 7 =
    // 247, ending at 240 + 57 = 297. The notes at 100 and 413 stay, as this paste shifts nothing.
    EXPECT_EQ(Starts(), (std::vector<int>{7, 100, 247, 413}));
    EXPECT_EQ(Notes()[2][1], 297);
    // Paste Insert at 100: the events from 100 on move 90 later first.
    form.SetSelectionStart(100);
    form.SetSelectionEnd(100);
    form.EditPasteInsert->trigger();
    // The copied range is 90 ticks long, although its note ends at 57, and the whole 90 is
    // inserted: 100, 247 and 413 become 190, 337 and 503, while the copy lands at 107 and the note
    // at 7 stays.
    EXPECT_EQ(Starts(), (std::vector<int>{7, 107, 190, 337, 503}));
    EXPECT_EQ(Notes()[1][1], 157);
    EXPECT_TRUE(form.MidiData().IsModified());
}

// 480 ticks per quarter: "Melody" begins with its set-up (bank, program,
// volume) at tick 0, then a note 10-250 (key 60) and one 1800-2100 (key 72)
// across the start of bar 2.
TEST_F(TrackEditsTest, PasteInsertInTheMiddleLeavesANoteAcrossItAndTheTracksNameAlone)
{
    const Bytes melody = TrackChunk(Cat({Ev(0, TrackName("Melody")), Ev(0, {0xB0, 0x00, 0x01}), Ev(0, {0xC0, 0x21}),
                                         Ev(0, {0xB0, 0x07, 0x64}), Ev(10, {0x90, 60, 100}), Ev(240, {0x80, 60, 0}),
                                         Ev(1550, {0x90, 72, 100}), Ev(300, {0x80, 72, 0}), EndOfTrack}));
    Start({SongFile("melody.mid", Cat({Header(1, 2, 480), ControlTrack(), melody}))});
    QCoreApplication::processEvents();
    TMainForm &form = *Form;
    form.MdiArea()->setActiveSubWindow(Tracksheet);
    form.SetCurrentTrack(1);
    // The copied range covers the set-up and the track name as well as the first note, so the
    // paste could bring a second name into the track.
    form.SetSelectionStart(0);
    form.SetSelectionEnd(480);
    form.activateWindow();
    QTest::keyClick(form.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    // Go To 2:1, Select To End, Ctrl+Shift+V.
    TModalDriver<TGotoPositionForm> goTo([](TGotoPositionForm *dialog) {
        dialog->edBar->setValue(2);
        dialog->btnOK->click();
    });
    form.SongGoToPosition->trigger();
    ASSERT_TRUE(goTo.Ran());
    // One 4/4 bar is 4 x 480 = 1920 ticks, so bar 2 begins inside the note from 1800 to 2100. Its
    // note-on lies before the insertion and its note-off after it. Shifting the note-off with the
    // inserted 480 ticks would stretch the note to 2580.
    ASSERT_EQ(form.PlayPosition(), 1920);
    form.EditSelectToEnd->trigger();
    form.activateWindow();
    QTest::keyClick(form.windowHandle(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(Messages.empty());
    // The note across the insertion keeps its length; the pasted one lands 10 after 1920.
    EXPECT_EQ(Notes(), (std::vector<std::array<int, 4>>{{10, 250, 60, 100}, {1800, 2100, 72, 100}, {1930, 2170, 60, 100}}));
    int names = 0;
    for (int i = 0; i < Played().EventCount(); ++i) {
        const TTrackEvent *e = Played().GetEvent(i);
        // The first byte of a meta event's data is its type. The status is tested first so that
        // the data is read for meta events only.
        if (e->Data.Status == 0xFF && Played().BlockData(e)[0] == Midi::MetaTrackName) {
            ++names;
            EXPECT_EQ(e->Time, 0);
        }
    }
    EXPECT_EQ(names, 1);
    EXPECT_EQ(Played().GetName(), "Melody");
    // Slide backwards by a tick: the notes go, the set-up stays at the start.
    TModalDriver<TSlideForm> back([](TSlideForm *dialog) {
        dialog->edTicks->setValue(1);
        dialog->rbBackwards->setChecked(true);
        dialog->btnOk->click();
    });
    // An empty selection makes the slide cover the whole track: the notes at 10, 1800 and 1930 all
    // move back by one.
    form.SetSelectionStart(0);
    form.SetSelectionEnd(0);
    form.TrackSlide->trigger();
    ASSERT_TRUE(back.Ran());
    EXPECT_TRUE(Messages.empty());
    int setUp = 0;
    // Events are in time order, so the loop may stop at the first one after tick 0. The comparison
    // adds 1 for each channel message and 0 for the track name, which makes 3 for bank, program
    // and volume.
    for (int i = 0; i < Played().EventCount() && Played().GetEvent(i)->Time == 0; ++i)
        setUp += Played().GetEvent(i)->Data.Status < 0xF0;
    EXPECT_EQ(setUp, 3);
    EXPECT_EQ(Starts(), (std::vector<int>{9, 1799, 1929}));
}

// Channel 10 holds kick, snare and hi-hat, channel 1 a bass: Transpose
// leaves the drums alone unless told otherwise.
TEST_F(TrackEditsTest, TransposeLeavesTheDrumsAloneUnlessToldOtherwise)
{
    const Bytes band = TrackChunk(Cat({Ev(0, TrackName("Band")), Ev(0, {0x99, 36, 100}), Ev(60, {0x89, 36, 0}),
                                       Ev(60, {0x99, 38, 100}), Ev(60, {0x89, 38, 0}), Ev(60, {0x99, 42, 100}),
                                       Ev(60, {0x89, 42, 0}), Ev(60, {0x90, 40, 100}), Ev(60, {0x80, 40, 0}),
                                       EndOfTrack}));
    Start({SongFile("band.mid", Cat({Header(1, 2, 180), ControlTrack(), band}))});
    QCoreApplication::processEvents();
    TMainForm &form = *Form;
    form.SetCurrentTrack(1);
    const auto keys = [this] {
        std::vector<int> found;
        for (const auto &note : Notes())
            found.push_back(note[2]);
        return found;
    };
    TModalDriver<TTransposeForm> leave([](TTransposeForm *dialog) {
        EXPECT_EQ(dialog->cbLeaveDrums->text(), "Leave drum notes (channel 10) alone");
        EXPECT_TRUE(dialog->cbLeaveDrums->isChecked());
        // The old value is selected so that the typed digit replaces it. This goes through the
        // keyboard to show that OK takes a typed number too, not just one set from code.
        dialog->edSemitones->selectAll();
        QTest::keyClicks(dialog->edSemitones, "5");
        dialog->btnOk->click();
    });
    form.TrackTranspose->trigger();
    ASSERT_TRUE(leave.Ran());
    // Only the bass note on channel 1 moves, from 40 to 45. The second run moves all four by 5, so
    // the bass ends at 50 and the drums at 41, 43 and 47.
    EXPECT_EQ(keys(), (std::vector<int>{36, 38, 42, 45}));
    TModalDriver<TTransposeForm> all([](TTransposeForm *dialog) {
        QTest::keyClick(dialog->cbLeaveDrums, Qt::Key_Space);
        EXPECT_FALSE(dialog->cbLeaveDrums->isChecked());
        dialog->edSemitones->setValue(5);
        dialog->btnOk->click();
    });
    form.TrackTranspose->trigger();
    ASSERT_TRUE(all.Ran());
    EXPECT_EQ(keys(), (std::vector<int>{41, 43, 47, 50}));
}

// 3/4 at bar 3, 7/8 at bar 5, then 5/4 at bar 2: the later signatures move
// with it (the dialog says so), every bar holds its signature's beats, and
// the tempo map lays the bars out as the list counts them.
TEST_F(TrackEditsTest, ASignatureInsertedBeforeOthersLeavesThemTheirBars)
{
    TMainForm &form = StartPlayed();
    // The exponent is the power of two of the denominator, as in a MIDI file: 2 means quarters and
    // 3 means eighths. Bars are counted from 1 here, as in the list.
    const auto insert = [](TSongPropertiesForm *dialog, int bar, int numerator, int exponent) {
        TModalDriver<TSignatureForm> signature([&](TSignatureForm *time) {
            ASSERT_NE(time->lbLaterBars, nullptr);
            EXPECT_FALSE(time->lbLaterBars->isHidden());
            EXPECT_EQ(time->lbLaterBars->text(), "Later signatures move with it and keep their bars.");
            time->SetBar(bar);
            time->SetTime(numerator, exponent);
            time->btnOk->click();
        });
        dialog->btnInsertTimeSignature->click();
        EXPECT_TRUE(signature.Ran());
    };
    TModalDriver<TSongPropertiesForm> user([&](TSongPropertiesForm *dialog) {
        insert(dialog, 3, 3, 2);
        insert(dialog, 5, 7, 3);
        // Inserted last on purpose. A 5/4 bar is 900 ticks, 180 more than the 4/4 bar it replaces,
        // so the 3/4 has to move from 1440 to 1620 and the 7/8 from 2520 to 2700 to stay at bars 3
        // and 5.
        insert(dialog, 2, 5, 2);
        EXPECT_EQ(Rows(dialog->lvTimeSignatures), QList<QStringList>({{"1-01-000", "4/4"},
                                                                      {"2-01-000", "5/4"},
                                                                      {"3-01-000", "3/4"},
                                                                      {"5-01-000", "7/8"}}));
        dialog->btnOk->click();
    });
    form.SongProperties->trigger();
    ASSERT_TRUE(user.Ran());
    // 180 ticks per quarter: 5/4 from 720, 3/4 from 1620, 7/8 from 2700.
    TMidiPosition position;
    position.SetMidiData(&form.MidiData());
    // TMidiPosition counts bars from 0, so 1, 2 and 4 are the list's bars 2, 3 and 5.
    for (const auto &[bar, tick, beats] : std::vector<std::array<int, 3>>{{1, 720, 5}, {2, 1620, 3}, {4, 2700, 7}}) {
        position.SetBarBeatTick(bar, 0, 0);
        EXPECT_EQ(position.Position(), tick);
        EXPECT_EQ(position.BeatsPerBar(), beats);
    }
    form.ViewTempoMap->trigger();
    QCoreApplication::processEvents();
    auto *map = form.MdiArea()->currentSubWindow()->findChild<TCustomBarControl *>();
    ASSERT_NE(map, nullptr);
    // The map is calculated before its bars are counted and read, so that the entries reflect the
    // new signatures.
    map->CalculateBarMap();
    ASSERT_GE(map->BarCount(), 5);
    // Bar 4 has no signature of its own and carries on the 3/4 of bar 3, hence the second 3.
    const std::vector<int> beats = {4, 5, 3, 3, 7};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(map->BarMapEntry(i).BeatsPerBar, beats[size_t(i)]);
        EXPECT_EQ(map->BarMapEntry(i).BeatsPerBar, BarShapeOf(&form.MidiData(), i).Beats);
    }
}

TEST_F(TrackEditsTest, SongPropertiesInsertsEditsAndDeletesSignatures)
{
    TMainForm &form = StartPlayed();
    bool signatureRan = false;
    TModalDriver<TSongPropertiesForm> user([&](TSongPropertiesForm *dialog) {
        EXPECT_EQ(Rows(dialog->lvTimeSignatures), QList<QStringList>({{"1-01-000", "4/4"}}));
        EXPECT_TRUE(dialog->btnInsertTimeSignature->isEnabled());
        // The list has a row but none has been selected, so there is nothing to edit yet.
        EXPECT_FALSE(dialog->btnEditTimeSignature->isEnabled());
        // Insert 3/4 at bar 3.
        {
            // The block ends this driver's life before the next one for the same dialog class is
            // set up.
            TModalDriver<TSignatureForm> insert([&](TSignatureForm *signature) {
                EXPECT_EQ(signature->windowTitle(), "Time Signature");
                EXPECT_EQ(signature->edNumerator->maximum(), 32);
                EXPECT_EQ(signature->cbDenominator->count(), 7);
                signature->SetBar(3);
                signature->SetTime(3, 2);
                signatureRan = true;
                signature->btnOk->click();
            });
            dialog->btnInsertTimeSignature->click();
        }
        EXPECT_TRUE(signatureRan);
        EXPECT_EQ(Rows(dialog->lvTimeSignatures), QList<QStringList>({{"1-01-000", "4/4"}, {"3-01-000", "3/4"}}));
        // The first bar's signature: changeable, not deletable.
        dialog->lvTimeSignatures->setCurrentItem(dialog->lvTimeSignatures->topLevelItem(0));
        EXPECT_TRUE(dialog->btnEditTimeSignature->isEnabled());
        EXPECT_FALSE(dialog->btnDeleteTimeSignature->isEnabled());
        {
            TModalDriver<TSignatureForm> edit([&](TSignatureForm *signature) {
                EXPECT_FALSE(signature->edBar->isEnabled());
                EXPECT_EQ(signature->Numerator(), 4);
                // A 6/8 bar is 6 x 90 = 540 ticks, shorter than the 720 before, so the 3/4 has to
                // move from tick 1440 to 1080 to remain at bar 3.
                signature->SetTime(6, 3);
                signature->btnOk->click();
            });
            dialog->btnEditTimeSignature->click();
        }
        // Two 6/8 bars of 540 ticks, then the 3/4, still at bar 3.
        EXPECT_EQ(Rows(dialog->lvTimeSignatures), QList<QStringList>({{"1-01-000", "6/8"}, {"3-01-000", "3/4"}}));
        // Delete the 3/4.
        dialog->lvTimeSignatures->setCurrentItem(dialog->lvTimeSignatures->topLevelItem(1));
        EXPECT_TRUE(dialog->btnDeleteTimeSignature->isEnabled());
        dialog->btnDeleteTimeSignature->click();
        EXPECT_EQ(Rows(dialog->lvTimeSignatures), QList<QStringList>({{"1-01-000", "6/8"}}));
        // A key signature: D minor is one flat.
        {
            TModalDriver<TSignatureForm> key([&](TSignatureForm *signature) {
                EXPECT_EQ(signature->windowTitle(), "Key Signature");
                // One entry for each count from seven flats to seven sharps. Minor is passed
                // separately, and flats are negative, so -1 with true gives D minor.
                EXPECT_EQ(signature->cbKey->count(), 15);
                signature->SetBar(2);
                signature->SetKey(-1, true);
                signature->btnOk->click();
            });
            dialog->btnInsertKeySignature->click();
        }
        EXPECT_EQ(Rows(dialog->lvKeySignatures), QList<QStringList>({{"2-01-000", "D Min"}}));
        // Cancel does not take the signatures back: the edits reach the song as they are made, and
        // the checks after the dialog depend on that.
        dialog->btnCancel->click();
    });
    form.SongProperties->trigger();
    EXPECT_TRUE(user.Ran());
    // The song itself holds the edits: 6/8 from the start, the key at bar 2
    // (tick 540 of the 6/8 bars).
    TMidiPosition position;
    position.SetMidiData(&form.MidiData());
    position.SetPosition(540);
    // Bar() counts from 0, so 1 is the second bar. Tick 540 would still be in the first bar if the
    // signature were 4/4.
    EXPECT_EQ(position.Bar(), 1);
    EXPECT_EQ(position.BeatsPerBar(), 6);
    EXPECT_EQ(position.DenominatorExponent(), 3);
    EXPECT_TRUE(form.MidiData().IsModified());
}

TEST_F(TrackEditsTest, TheEventListsInsertAddsTheEventAtTheSelectedRowsTick)
{
    TMainForm &form = StartPlayed();
    form.ViewEventList->trigger();
    QCoreApplication::processEvents();
    auto *list = qobject_cast<TEventListForm *>(form.MdiArea()->currentSubWindow());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->poInsert()->isEnabled());
    // Row 3: the second note-on, at tick 100.
    const int row = Played().FindEvent(100, false);
    // The grid has one row for each event of the track, so an event's index serves as its row.
    list->MidiGrid1()->SetRow(row);
    const int before = Played().EventCount();
    TModalDriver<TfmEditEvent> controller([](TfmEditEvent *dialog) {
        EXPECT_EQ(dialog->edRaw->value(), 100);
        dialog->lbStatus->setCurrentRow(TfmEditEvent::StatusItem(0xB0));
        // The click handler is called by hand after the row is set from code, before the
        // controller fields are filled in.
        dialog->lbStatusClick();
        dialog->edController->setValue(10);
        dialog->edCtlValue->setValue(33);
        dialog->btnOK->click();
    });
    list->poInsert()->trigger();
    EXPECT_TRUE(controller.Ran());
    ASSERT_EQ(Played().EventCount(), before + 1);
    // The grid's row moves to the event just inserted, which is how both inserts in this test find
    // their result.
    const TTrackEvent *added = Played().GetEvent(list->MidiGrid1()->Row());
    EXPECT_EQ(added->Time, 100);
    EXPECT_EQ(added->Data.Status, 0xB0);
    EXPECT_EQ(added->Data.Data1, 10);
    EXPECT_EQ(added->Data.Data2, 33);

    // A new note gets its note-off a quarter later.
    TModalDriver<TfmEditEvent> note([](TfmEditEvent *dialog) {
        // The dialog starts on note-on again, although the selected row is now the controller
        // event.
        EXPECT_EQ(dialog->lbStatus->currentRow(), TfmEditEvent::StatusItem(0x90));
        dialog->edNote->setValue(70);
        dialog->btnOK->click();
    });
    list->poInsert()->trigger();
    EXPECT_TRUE(note.Ran());
    const TTrackEvent *on = Played().GetEvent(list->MidiGrid1()->Row());
    // Checked before the partner is looked up, since the steps below make sense for a note-on
    // only.
    ASSERT_TRUE(Midi::IsNoteOn(on->Data));
    EXPECT_EQ(on->Data.Data1, 70);
    ASSERT_NE(Played().Partner(on), nullptr);
    EXPECT_EQ(Played().Partner(on)->Time, on->Time + 180);

    // Delete takes the selected note with its note-off.
    const int count = Played().EventCount();
    list->poDelete()->trigger();
    EXPECT_EQ(Played().EventCount(), count - 2);
}
