// SPDX-License-Identifier: GPL-3.0-or-later
// Every edit made in an editor window or dialog (the note editor, the event
// list, the event properties dialog, the song properties dialog, a view's
// Cut and Delete) is one step of the undo history: the Edit menu's undo item
// names it, and Ctrl+Z gives the song back as it was.
#include "appFixtures.h"
#include "modalDialogs.h"

#include "controls/cmpMidiGrid.h"
#include "controls/cmpPianoRoll.h"
#include "model/unitStreams.h"
#include "windows/fmEventList.h"
#include "windows/fmEventProperties.h"
#include "windows/fmNoteEditor.h"
#include "windows/fmSignature.h"
#include "windows/fmSongProperties.h"

#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>

#include <functional>

using namespace AppTest;

namespace {

// Writes the whole song to a memory stream and returns a copy of the bytes, which outlives the
// stream. Two states of a song are compared this way, so a difference in whatever SaveToStream
// writes counts as a change, with no field-by-field check.
std::vector<uint8_t> Saved(TMidiData &song)
{
    TMemoryStream stream;
    song.SaveToStream(stream);
    return {stream.Memory(), stream.Memory() + stream.GetSize()};
}

} // namespace

// StartSong comes first, since the helpers work on Form. NoteEditor then sets Roll, which At and
// Drag read, so those two may be used after NoteEditor in the same case and not before it.
class EditorUndoTest : public TClipboardMainFormTest
{
protected:
    // "Piano" (track 1): notes 60 to 63, 170 ticks each, a quarter (180
    // ticks) apart; 4/4.
    void StartSong()
    {
        // The test starts one song after another in the same fixture, so the form of the last case
        // goes before a new one is made.
        Form.reset();
        // Objects handed to deleteLater are destroyed here, for every receiver, instead of in the
        // middle of the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Start({SongFile("song.mid", Format1Song({{"Piano", 4}}))});
        QCoreApplication::processEvents();
        // Set before a window is opened: an event list opened now does not follow the play
        // position, so the row a case selects stays selected.
        AutoSynchronize = false;
        Form->SetCurrentTrack(1);
    }

    // Opens the editor on the current track by its menu action and finds it as the active MDI
    // window. The check is an EXPECT because gtest's ASSERT needs a function that returns void.
    TNoteEditorForm &NoteEditor()
    {
        Form->ViewNoteEditor->trigger();
        auto *editor = qobject_cast<TNoteEditorForm *>(Form->MdiArea()->activeSubWindow());
        EXPECT_NE(editor, nullptr);
        Roll = editor->PianoRoll1;
        Roll->CalculateBarMap();
        return *editor;
    }

    TEventListForm &EventList()
    {
        Form->ViewEventList->trigger();
        auto *list = qobject_cast<TEventListForm *>(Form->MdiArea()->activeSubWindow());
        EXPECT_NE(list, nullptr);
        return *list;
    }

    // Two pixels above the note's bottom edge (y grows downwards) lies inside the note's row, not
    // on the line between two rows.
    QPoint At(int32_t tick, int note) const { return {Roll->TickToX(tick), Roll->NoteBottom(note) - 2}; }

    // The pointer first moves to the start without a button, so the roll knows what lies under it
    // before the press. The stop halfway gives the roll more than one move to follow while the
    // button is down.
    void Drag(const QPoint &from, const QPoint &to)
    {
        QTest::mouseMove(Roll, from);
        QTest::mousePress(Roll, Qt::LeftButton, {}, from);
        QTest::mouseMove(Roll, (from + to) / 2);
        QTest::mouseMove(Roll, to);
        QTest::mouseRelease(Roll, Qt::LeftButton, {}, to);
    }

    // Runs the song properties dialog with what the user does in it.
    void SongProperties(const std::function<void(TSongPropertiesForm *)> &user)
    {
        // The driver has to exist before the trigger: the dialog runs inside trigger(), which
        // returns when the dialog has closed. The user function must therefore close the dialog
        // itself.
        TModalDriver<TSongPropertiesForm> driver([&](TSongPropertiesForm *dialog) { user(dialog); });
        Form->SongProperties->trigger();
        EXPECT_TRUE(driver.Ran());
    }

    // Inserts (or, on the selected signature, edits) through the signature dialog.
    static void AskedSignature(QPushButton *button, const std::function<void(TSignatureForm *)> &fill)
    {
        // Runs nested in the driver of the song properties dialog. OK is pressed here, so fill
        // just sets the values.
        TModalDriver<TSignatureForm> driver([&](TSignatureForm *signature) {
            fill(signature);
            signature->btnOk->click();
        });
        button->click();
        EXPECT_TRUE(driver.Ran());
    }

    // Owned by the editor window, so it is good until the next StartSong takes that window down.
    TPianoRoll *Roll = nullptr;
};

// Each case gets a fresh song. Its bytes and the number of undo steps are noted before the edit,
// checked after it, and checked again after Ctrl+Z.
TEST_F(EditorUndoTest, EachEditorEditIsOneNamedStepThatCtrlZTakesBack)
{
    struct TCase
    {
        QString Step;                  // as the undo item names it
        std::function<void()> Prepare; // what the song holds before (not undone)
        std::function<void()> Edit;    // the user's edit
    };
    const auto none = [] {};
    // The table is built before the first StartSong. The lambdas capture by reference and look up
    // Form and Roll when they run, so nothing here may read them while the table is being filled.
    const std::vector<TCase> cases = {
        {"Undo Move Note", none,
         [&] {
             NoteEditor();
             // Tick 90 is about the middle of the first note (0 to 170), away from both edges, so
             // the drag moves the note and does not stretch it. It ends 32 pixels later and 5
             // pixels higher.
             Drag(At(90, 60), At(90, 60) + QPoint(32, -5));
         }},
        {"Undo Stretch Note", none,
         [&] {
             NoteEditor();
             const TNoteRect rect = Roll->NoteRect(0);
             // One pixel inside the right edge takes hold of the note's end.
             const QPoint edge(rect.Right - 1, rect.Bottom - 2);
             Drag(edge, edge + QPoint(64, 0));
         }},
        {"Undo Stretch Note", none,
         [&] {
             NoteEditor();
             const TNoteRect rect = Roll->NoteRect(1);
             // The same for the start of the second note: pulling the left edge to the right is a
             // stretch too and bears the same step name.
             const QPoint edge(rect.Left + 1, rect.Bottom - 2);
             Drag(edge, edge + QPoint(20, 0));
         }},
        {"Undo Insert Note", none,
         [&] {
             NoteEditor();
             // Tick 720 is the start of bar 2 (4 x 180), after the last note's end at 710, so the
             // double click lands on an empty place.
             QTest::mouseMove(Roll, At(720, 67));
             QTest::mouseDClick(Roll, Qt::LeftButton, {}, At(720, 67));
         }},
        {"Undo Delete Note", none,
         [&] {
             TNoteEditorForm &editor = NoteEditor();
             // Tick 270 lies in the note of 61 (180 to 350). The pointer has to be there before
             // the popup handler runs, as no note is named in the calls that follow.
             QTest::mouseMove(Roll, At(270, 61));
             editor.PopupMenuPopup();
             editor.DeleteNote->trigger();
         }},
        // A view's Cut and Delete of the selection, from the keyboard and the menu.
        {"Undo Cut", none,
         [&] {
             NoteEditor();
             // The range 100 to 400 starts inside the note of 60 (0 to 170), covers that of 61 and
             // ends inside that of 62 (360 to 530), so undo has to restore notes that are partly
             // selected.
             Form->SetSelectionStart(100);
             Form->SetSelectionEnd(400);
             QTest::keyClick(Form->windowHandle(), Qt::Key_X, Qt::ControlModifier);
         }},
        {"Undo Delete", none,
         [&] {
             NoteEditor();
             Form->SetSelectionStart(100);
             Form->SetSelectionEnd(400);
             Form->EditDelete->trigger();
         }},
        // Rows 3 to 5: off 60, on 61, off 61 (on 60 goes with its note-off).
        {"Undo Delete Events", none,
         [&] {
             TEventListForm &list = EventList();
             list.MidiGrid1()->SetRow(3);
             QTest::keyClick(list.MidiGrid1(), Qt::Key_Down, Qt::ShiftModifier);
             QTest::keyClick(list.MidiGrid1(), Qt::Key_Down, Qt::ShiftModifier);
             list.poDelete()->trigger();
         }},
        {"Undo Change Event", none,
         [&] {
             TEventListForm &list = EventList();
             list.MidiGrid1()->SetRow(4); // the note-on of 61
             TModalDriver<TfmEditEvent> user([](TfmEditEvent *dialog) {
                 dialog->edNote->selectAll();
                 QTest::keyClicks(dialog->edNote, "70");
                 // Tab leaves the box and so finishes the edit before OK is clicked.
                 QTest::keyClick(dialog->edNote, Qt::Key_Tab);
                 dialog->btnOK->click();
             });
             list.poEdit()->trigger();
             EXPECT_TRUE(user.Ran());
         }},
        {"Undo Insert Event", none,
         [&] {
             TEventListForm &list = EventList();
             list.MidiGrid1()->SetRow(4);
             TModalDriver<TfmEditEvent> user([](TfmEditEvent *dialog) { dialog->btnOK->click(); });
             list.poInsert()->trigger();
             EXPECT_TRUE(user.Ran());
         }},
        {"Undo Time Signature", none,
         [&] {
             SongProperties([](TSongPropertiesForm *dialog) {
                 AskedSignature(dialog->btnInsertTimeSignature, [](TSignatureForm *signature) {
                     // The second number of SetTime is a power of two: 3, 2 is 3/4, as 6, 3 is 6/8
                     // further down.
                     signature->SetBar(3);
                     signature->SetTime(3, 2);
                 });
                 // Cancel closes the song properties dialog, yet the step is still expected: a
                 // signature is in the song once its own dialog has been accepted.
                 dialog->btnCancel->click();
             });
         }},
        {"Undo Key Signature", none,
         [&] {
             SongProperties([](TSongPropertiesForm *dialog) {
                 AskedSignature(dialog->btnInsertKeySignature, [](TSignatureForm *signature) {
                     signature->SetBar(2);
                     signature->SetKey(-1, true);
                 });
                 dialog->btnCancel->click();
             });
         }},
        // The first bar's 4/4 becomes 6/8.
        {"Undo Time Signature", none,
         [&] {
             SongProperties([](TSongPropertiesForm *dialog) {
                 dialog->lvTimeSignatures->setCurrentItem(dialog->lvTimeSignatures->topLevelItem(0));
                 AskedSignature(dialog->btnEditTimeSignature,
                                [](TSignatureForm *signature) { signature->SetTime(6, 3); });
                 dialog->btnCancel->click();
             });
         }},
        {"Undo Delete Time Signature", [&] { Form->Session().InsertSignature(false, 2, 3, 2); },
         [&] {
             SongProperties([](TSongPropertiesForm *dialog) {
                 // Item 0 is the first bar's 4/4; item 1 is the 3/4 that Prepare put at bar 2.
                 dialog->lvTimeSignatures->setCurrentItem(dialog->lvTimeSignatures->topLevelItem(1));
                 dialog->btnDeleteTimeSignature->click();
                 dialog->btnCancel->click();
             });
         }},
        {"Undo Delete Key Signature", [&] { Form->Session().InsertSignature(true, 1, 2, 0); },
         [&] {
             SongProperties([](TSongPropertiesForm *dialog) {
                 dialog->lvKeySignatures->setCurrentItem(dialog->lvKeySignatures->topLevelItem(0));
                 dialog->btnDeleteKeySignature->click();
                 dialog->btnCancel->click();
             });
         }},
        {"Undo Resolution", none,
         [&] {
             SongProperties([](TSongPropertiesForm *dialog) {
                 dialog->PageControl->setCurrentWidget(dialog->tsGeneral);
                 dialog->edResolution->selectAll();
                 QTest::keyClicks(dialog->edResolution, "240");
                 // Return takes the new value and ends the dialog as well; no button is clicked in
                 // this case.
                 QTest::keyClick(dialog->edResolution, Qt::Key_Return);
             });
         }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Step.toStdString());
        StartSong();
        TMidiData &song = Form->MidiData();
        c.Prepare();
        // Counted after Prepare, so a step that the preparation leaves behind is not taken for the
        // edit's.
        const int steps = Form->Session().UndoSteps();
        const std::vector<uint8_t> before = Saved(song);
        c.Edit();
        // A drag's step is noted once the release has been handled. (WaitFor,
        // not QTRY_COMPARE: a QTest failure would end the test unreported.)
        WaitFor([&] { return Form->EditUndelete->statusTip() == c.Step; });
        // The result of the wait is not used: if it runs out, this comparison fails and shows the
        // text the item really has.
        EXPECT_EQ(Form->EditUndelete->statusTip().toStdString(), c.Step.toStdString());
        EXPECT_EQ(Form->EditUndelete->toolTip().toStdString(), c.Step.toStdString());
        EXPECT_EQ(Form->Session().UndoSteps(), steps + 1) << "one step";
        const std::vector<uint8_t> after = Saved(song);
        // Without a change the wait after Ctrl+Z would succeed at once and prove nothing, so the
        // test ends here.
        ASSERT_NE(after, before) << "the edit changed the song";

        // Shortcuts go to the active window, and the case may have opened and closed dialogs.
        Form->activateWindow();
        QTest::keyClick(Form->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(WaitFor([&] { return Saved(song) == before; })) << "Ctrl+Z gives the song back";
        EXPECT_EQ(Form->Session().UndoSteps(), steps);
        // The redo item must name the same step: "Undo Cut" becomes "Redo Cut". The replacement
        // works on a copy, as the case is const.
        EXPECT_EQ(Form->EditRedo->statusTip().toStdString(),
                  QString(c.Step).replace(QStringLiteral("Undo"), QStringLiteral("Redo")).toStdString());
    }
}
