// SPDX-License-Identifier: GPL-3.0-or-later
// The note editor window on a song opened in the main window: opening it
// from the View menu, the keyboard beside the roll, dragging and stretching
// notes with the mouse (heard on the track's device), deleting and inserting
// notes, the song's selection, the read-outs, the track choice, following
// playback, and saving the edited song.
#include "appFixtures.h"
#include "modalDialogs.h"

#include "windows/fmSelectTrack.h"
#include "engine/cmpMidiPlayer.h"
#include "engine/cmpSongSession.h"
#include "platform/unitVirtualMidi.h"
#include "controls/cmpKeyboard.h"
#include "controls/cmpPianoRoll.h"
#include "windows/fmEventProperties.h"
#include "controls/cmpMidiGrid.h"
#include "windows/fmController.h"
#include "windows/fmEventList.h"
#include "windows/fmNoteEditor.h"
#include "windows/fmTempoMap.h"
#include "controls/cmpTempoMap.h"
#include "controls/cmpControllerMap.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include <map>
#include <sstream>

using namespace AppTest;

namespace {

// One note as the track stores it.
struct TStoredNote
{
    int32_t On, Off;
    int Status, Note, Velocity, OffStatus;
    bool operator==(const TStoredNote &) const = default;
};

std::ostream &operator<<(std::ostream &out, const TStoredNote &n)
{
    return out << std::hex << n.Status << std::dec << " note " << n.Note << " vel " << n.Velocity << " " << n.On
               << ".." << n.Off;
}

std::vector<TStoredNote> Notes(const TMidiTrackStream &track)
{
    std::vector<TStoredNote> notes;
    for (int i = 0; i < track.EventCount(); ++i) {
        const TTrackEvent *event = track.GetEvent(i);
        if (!Midi::IsNoteOn(event->Data))
            continue;
        const TTrackEvent *off = track.Partner(event);
        notes.push_back({event->Time, off ? off->Time : -1, event->Data.Status, event->Data.Data1, event->Data.Data2,
                         off ? off->Data.Status : -1});
    }
    return notes;
}

bool HasNote(const std::vector<TStoredNote> &notes, const TStoredNote &note)
{
    return std::find(notes.begin(), notes.end(), note) != notes.end();
}

// The note messages output device 0 received, as "on 61 64" / "off 61".
std::vector<std::string> NoteMessages()
{
    std::vector<std::string> out;
    for (uint32_t message : VirtualMidiService()->ReceivedMessages(0)) {
        const int status = message & 0xF0, note = message >> 8 & 0x7F, velocity = message >> 16 & 0x7F;
        if (status == 0x90 && velocity > 0)
            out.push_back("on " + std::to_string(note) + " " + std::to_string(velocity));
        else if (status == 0x80 || status == 0x90)
            out.push_back("off " + std::to_string(note));
    }
    return out;
}

} // namespace

namespace {

// A drum track: notes 36 to 47 on channel 10, one an eighth apart.
Bytes DrumTrack()
{
    Bytes events = Ev(0, TrackName("Kit"));
    for (int i = 0; i < 12; ++i)
        events = Cat({events, Ev(i == 0 ? 0 : 10, {0x99, uint8_t(36 + i), 100}), Ev(80, {0x89, uint8_t(36 + i), 0})});
    return TrackChunk(Cat({events, EndOfTrack}));
}

} // namespace

class NoteEditorTest : public TMainFormTest
{
protected:
    // A song of four quarter notes on "Piano" (60 to 63, 170 ticks each, 180
    // ticks apart) and two on "Drums"; 180 ticks per quarter, 4/4.
    TNoteEditorForm &OpenEditor()
    {
        VirtualMidiService()->ClearAll();
        TMainForm &form = Start({SongFile("song.mid", Format1Song({{"Piano", 4}, {"Drums", 2}}))});
        QCoreApplication::processEvents();
        AutoSynchronize = false;
        form.ViewNoteEditor->trigger();
        auto *editor = qobject_cast<TNoteEditorForm *>(form.MdiArea()->activeSubWindow());
        EXPECT_NE(editor, nullptr);
        Roll = editor->PianoRoll1;
        Roll->CalculateBarMap();
        VirtualMidiService()->ClearAll();
        return *editor;
    }

    TMidiTrackStream &Track(int number) { return *Form->MidiData().GetTrack(number); }

    // A point inside the row of note, at tick.
    QPoint At(int32_t tick, int note) const { return {Roll->TickToX(tick), Roll->NoteBottom(note) - 2}; }

    void Drag(const QPoint &from, const QPoint &to)
    {
        QTest::mouseMove(Roll, from);
        QTest::mousePress(Roll, Qt::LeftButton, {}, from);
        QTest::mouseMove(Roll, (from + to) / 2);
        QTest::mouseMove(Roll, to);
        QTest::mouseRelease(Roll, Qt::LeftButton, {}, to);
    }

    TPianoRoll *Roll = nullptr;
};

TEST_F(NoteEditorTest, TheViewMenuOpensItOnTheCurrentTrackWithTheKeyboardBesideTheRoll)
{
    TNoteEditorForm &editor = OpenEditor();
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Piano - Track 1 - Note Editor"));
    EXPECT_TRUE(Form->ChildWindows().contains(&editor));
    EXPECT_EQ(Roll->Track(), 1);
    EXPECT_EQ(Roll->WhiteNoteHeight(), 10);
    EXPECT_EQ(Roll->QNWidth(), 32);
    // Octave 4 at the bottom; the keys are level with the rows.
    EXPECT_EQ(editor.Keys1->BaseOctave(), 4);
    EXPECT_EQ(editor.Keys1->Orientation(), TKeys::kbVertical);
    EXPECT_EQ(editor.Keys1->NoteWidth(), 10);
    EXPECT_EQ(editor.Keys1->y(), Roll->y() - 1);
    EXPECT_EQ(editor.Keys1->height(), Roll->RulerTop() + 2);
    EXPECT_EQ(editor.Keys1->width(), 33);
    EXPECT_EQ(Roll->x(), 33);
    EXPECT_EQ(Roll->NoteRectCount(), 4);

    // Another octave on the scroll bar moves the keyboard with it.
    Roll->VertScrollBar()->setValue(6);
    EXPECT_EQ(editor.Keys1->BaseOctave(), 5);

    // No editor for a track number no song can have.
    const int windows = int(Form->MdiArea()->subWindowList().size());
    Form->SetCurrentTrack(256);
    Form->ViewNoteEditor->trigger();
    EXPECT_EQ(int(Form->MdiArea()->subWindowList().size()), windows);
}

TEST_F(NoteEditorTest, DraggingANoteMovesItAndSoundsEachNewPitch)
{
    OpenEditor();
    // Note 60 from 0 to 170: a quarter to the right and one semitone up.
    Drag(At(90, 60), At(90, 60) + QPoint(32, -5));
    const std::vector<TStoredNote> notes = Notes(Track(1));
    // Channel, velocity, release velocity and length stay; the start lands
    // on the 1/16 grid.
    EXPECT_TRUE(HasNote(notes, {180, 350, 0x90, 61, 100, 0x80})) << ::testing::PrintToString(notes);
    EXPECT_EQ(notes.size(), 4u);
    EXPECT_FALSE(HasNote(notes, {0, 170, 0x90, 60, 100, 0x80}));
    EXPECT_TRUE(Form->MidiData().IsModified());
    // The drag sounded note 60 (its first step) then 61 with the drag note
    // volume, each released, the last on the release.
    EXPECT_EQ(NoteMessages(), (std::vector<std::string>{"on 60 64", "off 60", "on 61 64", "off 61"}));
    EXPECT_EQ(Roll->DragMode(), TPianoRoll::dmNone);
}

TEST_F(NoteEditorTest, AReleaseAwayFromTheLastMoveLeavesNoNoteSoundingNorKeyHeld)
{
    struct TCase
    {
        QPoint Moved, Released; // from the pressed point
    };
    // Released a few rows above or below the last move, and further along.
    const TCase cases[] = {{{0, -10}, {0, -15}}, {{0, -10}, {20, 10}}, {{10, 0}, {40, -25}}};
    for (const TCase &c : cases) {
        Form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TNoteEditorForm &editor = OpenEditor();
        const QPoint from = At(90 + 360, 62); // the third note: 62 from 360 to 530
        QTest::mouseMove(Roll, from);
        QTest::mousePress(Roll, Qt::LeftButton, {}, from);
        QTest::mouseMove(Roll, from + c.Moved);
        QTest::mouseRelease(Roll, Qt::LeftButton, {}, from + c.Released);
        EXPECT_EQ(Roll->DragMode(), TPianoRoll::dmNone);
        // Every note sounded was released, on the device and on the keyboard.
        std::map<int, int> sounding;
        for (const std::string &message : NoteMessages()) {
            std::istringstream words(message);
            std::string kind;
            int note = 0;
            words >> kind >> note;
            sounding[note] += kind == "on" ? 1 : -1;
        }
        EXPECT_FALSE(sounding.empty()) << "the drag is heard";
        for (const auto &[note, count] : sounding)
            EXPECT_EQ(count, 0) << "note " << note << ", released at " << c.Released.x() << "," << c.Released.y();
        for (int note = 0; note < 128; ++note)
            EXPECT_FALSE(editor.Keys1->IsHeld(note)) << "key " << note;
    }
}

TEST_F(NoteEditorTest, StretchingSoundsTheNoteOnceAndChangesItsEnd)
{
    OpenEditor();
    Roll->CalculateBarMap();
    const TNoteRect rect = Roll->NoteRect(0);
    const QPoint edge(rect.Right - 1, rect.Bottom - 2);
    Drag(edge, edge + QPoint(64, 0));
    // 170 + 360 ticks is 530, on the 1/16 grid 540; the start stays.
    EXPECT_TRUE(HasNote(Notes(Track(1)), {0, 540, 0x90, 60, 100, 0x80})) << ::testing::PrintToString(Notes(Track(1)));
    EXPECT_EQ(NoteMessages(), (std::vector<std::string>{"on 60 64", "off 60"}));
}

TEST_F(NoteEditorTest, WithDragNoteVolumeZeroADragIsSilent)
{
    OpenEditor();
    Form->SetDragNoteVolume(0);
    Drag(At(90, 60), At(90, 60) + QPoint(0, -10));
    EXPECT_TRUE(NoteMessages().empty());
    EXPECT_TRUE(HasNote(Notes(Track(1)), {0, 170, 0x90, 62, 100, 0x80}));
}

TEST_F(NoteEditorTest, ANoteDroppedAboveTheMidiRangeBecomesNote127)
{
    OpenEditor();
    {
        TMidiTrackStream &track = Track(1);
        track.InsertEvent(720, TEventData(0x90, 124, 90), 0);
        track.InsertEvent(900, TEventData(0x80, 124, 0), 0);
        track.LinkNotes();
    }
    // Scrolled to the top: E10 (124) in view, G10 (127) 15 pixels above.
    Roll->VertScrollBar()->setValue(Roll->VertScrollBar()->minimum());
    Roll->CalculateBarMap();
    const QPoint from = At(800, 124);
    // 30 pixels up is the (blank) row of A10, 129.
    Drag(from, from + QPoint(0, -30));
    const std::vector<TStoredNote> notes = Notes(Track(1));
    EXPECT_TRUE(HasNote(notes, {720, 900, 0x90, 127, 90, 0x80})) << ::testing::PrintToString(notes);
}

TEST_F(NoteEditorTest, StretchingAStartChangesOnlyTheStartAndAClickChangesNothing)
{
    TNoteEditorForm &editor = OpenEditor();
    Roll->CalculateBarMap();
    const TNoteRect rect = Roll->NoteRect(1); // note 61, 180..350
    const QPoint edge(rect.Left + 1, rect.Bottom - 2);
    // A click on the note's body and on its edge: nothing changes, nothing
    // is marked modified.
    Form->MidiData().ClearModified();
    const std::vector<TStoredNote> before = Notes(Track(1));
    for (const QPoint &point : {At(270, 61), edge}) {
        QTest::mouseMove(Roll, point);
        QTest::mousePress(Roll, Qt::LeftButton, {}, point);
        QTest::mouseRelease(Roll, Qt::LeftButton, {}, point);
    }
    EXPECT_EQ(Notes(Track(1)), before);
    EXPECT_FALSE(Form->MidiData().IsModified());
    // The start dragged 20 pixels right: 180 + 112 = 292 lands on 270 of
    // the 1/8 grid; the end keeps its 350.
    editor.SetGrid(TGridKind::Eighth);
    Drag(edge, edge + QPoint(20, 0));
    EXPECT_TRUE(HasNote(Notes(Track(1)), {270, 350, 0x90, 61, 100, 0x80})) << ::testing::PrintToString(Notes(Track(1)));
    // Dragged past the end it stops a tick before it.
    Roll->CalculateBarMap();
    const QPoint moved(Roll->NoteRect(1).Left + 1, Roll->NoteRect(1).Bottom - 2);
    Drag(moved, moved + QPoint(64, 0));
    EXPECT_TRUE(HasNote(Notes(Track(1)), {349, 350, 0x90, 61, 100, 0x80})) << ::testing::PrintToString(Notes(Track(1)));
}

TEST_F(NoteEditorTest, TheGridChoiceIsRememberedForTheNextNoteEditor)
{
    TNoteEditorForm &editor = OpenEditor();
    ASSERT_NE(editor.cbGrid(), nullptr);
    EXPECT_EQ(editor.cbGrid()->currentText(), QStringLiteral("1/16"));
    EXPECT_EQ(Roll->Grid(), TGridKind::Sixteenth);
    QStringList captions;
    for (int i = 0; i < editor.cbGrid()->count(); ++i)
        captions << editor.cbGrid()->itemText(i);
    EXPECT_EQ(captions, (QStringList{"Off", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/8 Triplet", "1/16 Triplet"}));
    editor.cbGrid()->setCurrentIndex(7);
    emit editor.cbGrid()->activated(7);
    EXPECT_EQ(Roll->Grid(), TGridKind::EighthTriplet);
    Form->ViewNoteEditor->trigger();
    auto *second = qobject_cast<TNoteEditorForm *>(Form->MdiArea()->activeSubWindow());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, &editor);
    EXPECT_EQ(second->cbGrid()->currentText(), QStringLiteral("1/8 Triplet"));
    EXPECT_EQ(second->PianoRoll1->Grid(), TGridKind::EighthTriplet);
}

TEST_F(NoteEditorTest, ShiftWhileDraggingPlacesTheNoteOffTheGrid)
{
    OpenEditor();
    const QPoint from = At(90, 60);
    const QPoint to = from + QPoint(20, 0); // 112 ticks on
    QTest::mouseMove(Roll, from);
    QTest::mousePress(Roll, Qt::LeftButton, {}, from);
    QTest::mouseMove(Roll, to, Qt::ShiftModifier);
    QTest::mouseRelease(Roll, Qt::LeftButton, Qt::ShiftModifier, to);
    EXPECT_TRUE(HasNote(Notes(Track(1)), {112, 282, 0x90, 60, 100, 0x80})) << ::testing::PrintToString(Notes(Track(1)));
}

TEST_F(NoteEditorTest, TheKeyboardPlaysOnTheTracksDeviceAndChannel)
{
    TNoteEditorForm &editor = OpenEditor();
    Track(1).Channel = 3;
    TKeys *keys = editor.Keys1;
    // The bottom white key, right of the black keys: C4.
    const QPoint c4(28, keys->height() - 5);
    QTest::mousePress(keys, Qt::LeftButton, {}, c4);
    QTest::mouseRelease(keys, Qt::LeftButton, {}, c4);
    const std::vector<uint32_t> messages = VirtualMidiService()->ReceivedMessages(0);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0] & 0xFFFF, 0x3093u);
    EXPECT_EQ(messages[0] >> 16, uint32_t(28 * 127 / 33));
    EXPECT_EQ(messages[1], 0x3083u);
}

TEST_F(NoteEditorTest, ClosingTheWindowSilencesAKeyStillHeld)
{
    TNoteEditorForm &editor = OpenEditor();
    TKeys *keys = editor.Keys1;
    QTest::mousePress(keys, Qt::LeftButton, {}, QPoint(28, keys->height() - 5));
    ASSERT_EQ(NoteMessages(), std::vector<std::string>{"on 48 107"});
    editor.close();
    EXPECT_EQ(NoteMessages(), (std::vector<std::string>{"on 48 107", "off 48"}));
}

TEST_F(NoteEditorTest, DeletingRemovesBothHalvesOfTheNoteUnderThePointer)
{
    TNoteEditorForm &editor = OpenEditor();
    // Over empty space the menu's note items are disabled.
    QTest::mouseMove(Roll, QPoint(300, 10));
    editor.PopupMenuPopup();
    EXPECT_FALSE(editor.DeleteNote->isEnabled());
    EXPECT_FALSE(editor.EditNote->isEnabled());

    QTest::mouseMove(Roll, At(270, 61));
    editor.PopupMenuPopup();
    EXPECT_TRUE(editor.DeleteNote->isEnabled());
    const int events = Track(1).EventCount();
    editor.DeleteNote->trigger();
    EXPECT_EQ(Track(1).EventCount(), events - 2);
    const std::vector<TStoredNote> notes = Notes(Track(1));
    EXPECT_EQ(notes.size(), 3u);
    for (const TStoredNote &note : notes)
        EXPECT_NE(note.Note, 61);
    EXPECT_EQ(Roll->NoteRectCount(), 3);
}

TEST_F(NoteEditorTest, EditNoteOpensTheEventPropertiesOfTheNoteUnderThePointer)
{
    TNoteEditorForm &editor = OpenEditor();
    QTest::mouseMove(Roll, At(270, 61));
    editor.PopupMenuPopup();
    ASSERT_TRUE(editor.EditNote->isEnabled());
    int shown = -1;
    AppTest::WhenModal<TfmEditEvent>([&shown](TfmEditEvent &dialog) {
        shown = dialog.EventIndex();
        dialog.reject();
    });
    editor.EditNote->trigger();
    const TTrackEvent *event = Track(1).GetEvent(shown);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->Data.Status & 0xF0, 0x90);
    EXPECT_EQ(event->Data.Data1, 61);
}

TEST_F(NoteEditorTest, DraggingOverEmptySpaceSetsTheSongsSelection)
{
    TNoteEditorForm &editor = OpenEditor();
    Drag(QPoint(16, 10), QPoint(128 + 64, 10));
    EXPECT_EQ(Form->SelectionStart(), 90);
    EXPECT_EQ(Form->SelectionEnd(), 720 + 360);
    EXPECT_EQ(Roll->SelStart(), 90);
    EXPECT_EQ(Roll->SelEnd(), 1080);
    // Notes starting in the selection are shaded.
    Roll->CalculateBarMap();
    EXPECT_FALSE(Roll->NoteRect(0).Selected);
    EXPECT_TRUE(Roll->NoteRect(1).Selected);
    EXPECT_TRUE(Roll->NoteRect(3).Selected);
    // Over the ruler strip as well.
    const int ruler = Roll->RulerTop() + 8;
    Drag(QPoint(32, ruler), QPoint(64, ruler));
    EXPECT_EQ(Form->SelectionStart(), 180);
    EXPECT_EQ(Form->SelectionEnd(), 360);
    // The view shows the main window's selection after a redraw too.
    Form->SetSelectionStart(0);
    Form->SetSelectionEnd(100);
    editor.UpdateView(false);
    EXPECT_EQ(Roll->SelStart(), 0);
    EXPECT_EQ(Roll->SelEnd(), 100);
    EXPECT_TRUE(Roll->NoteRect(0).Selected);
}

TEST_F(NoteEditorTest, ReadOutsShowThePointerOrTheFocusedNote)
{
    TNoteEditorForm &editor = OpenEditor();
    // Bar 3 starts at x 256; 9 pixels further are 50 ticks into its first
    // beat. Bars and beats count from 1, as in the position display.
    QTest::mouseMove(Roll, QPoint(256 + 9, 10));
    EXPECT_EQ(editor.stPosition->text(), QStringLiteral("Pos 3:1:50"));
    EXPECT_EQ(editor.stFocusedNote->text(), QStringLiteral("---"));
    QTest::mouseMove(Roll, At(270, 61));
    EXPECT_EQ(editor.stNote->text(), QStringLiteral("C#5"));
    EXPECT_EQ(editor.stPosition->text(), QStringLiteral("On: 1:2:0"));
    EXPECT_EQ(editor.stFocusedNote->text(), QStringLiteral("Off: 1:2:170"));
}

TEST_F(NoteEditorTest, TheReadOutsShowTheFocusedNotesExactPlace)
{
    TNoteEditorForm &editor = OpenEditor();
    // Places a pixel (5.6 ticks at this zoom) cannot hold.
    struct TCase
    {
        int32_t On, Off;
        int Note;
        const char *OnText, *OffText;
    };
    const TCase cases[] = {{100, 277, 67, "On: 1:1:100", "Off: 1:2:97"},
                           {487, 701, 69, "On: 1:3:127", "Off: 1:4:161"},
                           {1081, 1262, 71, "On: 2:3:1", "Off: 2:4:2"}};
    for (const TCase &c : cases) {
        Track(1).InsertEvent(c.On, TEventData(0x90, uint8_t(c.Note), 90), 0);
        Track(1).InsertEvent(c.Off, TEventData(0x80, uint8_t(c.Note), 0), 0);
    }
    Track(1).LinkNotes();
    Roll->repaint();
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.OnText);
        // Away first, so that the focus changes.
        QTest::mouseMove(Roll, QPoint(Roll->ViewRect().width() - 2, 20));
        QTest::mouseMove(Roll, QPoint((Roll->TickToX(c.On) + Roll->TickToX(c.Off)) / 2, Roll->NoteBottom(c.Note) - 2));
        EXPECT_EQ(editor.stPosition->text(), QString::fromLatin1(c.OnText));
        EXPECT_EQ(editor.stFocusedNote->text(), QString::fromLatin1(c.OffText));
    }
}

TEST_F(NoteEditorTest, TheEditorOpensScrolledToTheTracksNotes)
{
    AutoSynchronize = false;
    TMainForm &form = Start({SongFile("drums.mid", Cat({Header(1, 2, 180), ControlTrack(), DrumTrack()}))});
    QCoreApplication::processEvents();
    form.SetCurrentTrack(1);
    form.ViewNoteEditor->trigger();
    auto *editor = qobject_cast<TNoteEditorForm *>(form.MdiArea()->activeSubWindow());
    ASSERT_NE(editor, nullptr);
    QCoreApplication::processEvents();
    TPianoRoll *roll = editor->PianoRoll1;
    roll->CalculateBarMap();
    ASSERT_EQ(roll->NoteRectCount(), 12);
    // The lowest and the highest note in the rows shown, clear of the
    // strip of tempo and signature marks.
    for (int note : {36, 47}) {
        SCOPED_TRACE(note);
        EXPECT_LE(roll->NoteBottom(note), roll->RulerTop());
        EXPECT_GE(roll->NoteBottom(note) - roll->WhiteNoteHeight() / 2, TPianoRoll::MarkStripHeight);
    }
    // The keyboard beside them.
    EXPECT_EQ(editor->Keys1->BaseOctave(), 11 - roll->VertScrollBar()->value());
}

TEST_F(NoteEditorTest, MaximisedTheRollAndTheKeyboardShowTheMidiNotesOnly)
{
    TNoteEditorForm &editor = OpenEditor();
    Form->resize(1600, 1000);
    editor.showMaximized();
    QCoreApplication::processEvents();
    // Taller than the 128 rows.
    ASSERT_GT(Roll->RulerTop(), Roll->NoteBaseline() - Roll->NoteBottom(127) + 5);
    QScrollBar *bar = Roll->VertScrollBar();
    const QColor blank = Roll->palette().color(QPalette::Window);
    const int x = Roll->ViewRect().width() - 5;
    for (int position = bar->minimum(); position <= bar->maximum(); ++position) {
        SCOPED_TRACE(position);
        bar->setValue(position);
        const QImage image = Roll->grab().toImage();
        // No row, key, line or name above the top of note 127's row.
        const int firstRow = Roll->NoteBottom(127) - Roll->WhiteNoteHeight() / 2;
        int rowsAbove = 0;
        for (int y = TPianoRoll::MarkStripHeight; y < std::min(firstRow, Roll->RulerTop()); ++y)
            if (QColor(image.pixel(x, y)) != blank || QColor(image.pixel(3, y)) != blank)
                ++rowsAbove;
        EXPECT_EQ(rowsAbove, 0);
        // Note 127's row is there, and the keyboard ends at it.
        EXPECT_LE(Roll->NoteBottom(127), Roll->RulerTop());
        EXPECT_GE(editor.Keys1->y() + 1, Roll->y() + firstRow);
        int note = 0, velocity = 0;
        editor.Keys1->NoteAtPoint(editor.Keys1->width() - 2, 1, note, velocity);
        EXPECT_LE(note, 127);
        // Over the blank the pointer names no note.
        if (firstRow > TPianoRoll::MarkStripHeight + 2) {
            QTest::mouseMove(Roll, QPoint(x, TPianoRoll::MarkStripHeight + 1));
            EXPECT_EQ(editor.stNote->text(), QStringLiteral("---"));
        }
    }
}

TEST_F(NoteEditorTest, AtTheTopOfItsScrollingTheRollShowsNote127AndNoRowAboveIt)
{
    OpenEditor();
    QScrollBar *bar = Roll->VertScrollBar();
    bar->setValue(bar->minimum());
    const int h = Roll->WhiteNoteHeight() / 2;
    // G10 in view; less than an octave of blank above it.
    EXPECT_GE(Roll->NoteBottom(127) - h, 0);
    EXPECT_LT(Roll->NoteBottom(127) - h, 7 * Roll->WhiteNoteHeight());
    const QImage image = Roll->grab().toImage();
    const QColor blank = Roll->palette().color(QPalette::Window);
    const int x = Roll->ViewRect().width() - 5;
    for (int y = TPianoRoll::MarkStripHeight; y < Roll->NoteBottom(127) - h; ++y)
        EXPECT_EQ(QColor(image.pixel(x, y)), blank) << y;
}

TEST_F(NoteEditorTest, TheDeleteKeyDeletesTheSelectionOrTheNoteUnderThePointer)
{
    TNoteEditorForm &editor = OpenEditor();
    // Notes 61 and 62 start in the selection.
    Form->SetSelectionStart(180);
    Form->SetSelectionEnd(540);
    editor.UpdateView(false);
    const std::vector<TStoredNote> before = Notes(Track(1));
    Roll->setFocus();
    QTest::keyClick(Roll, Qt::Key_Delete);
    const std::vector<TStoredNote> byKey = Notes(Track(1));
    EXPECT_EQ(byKey.size(), 2u) << ::testing::PrintToString(byKey);
    // As Edit, Delete does it.
    ASSERT_TRUE(Form->Session().Undo());
    ASSERT_EQ(Notes(Track(1)), before);
    Form->MdiArea()->setActiveSubWindow(&editor);
    Form->EditDelete->trigger();
    EXPECT_EQ(Notes(Track(1)), byKey);

    // Without a selection, the note under the pointer.
    Form->SetSelectionStart(0);
    Form->SetSelectionEnd(0);
    editor.UpdateView(false);
    QTest::mouseMove(Roll, At(90, 60));
    ASSERT_TRUE(Roll->HasFocusedNote());
    QTest::keyClick(Roll, Qt::Key_Delete);
    const std::vector<TStoredNote> notes = Notes(Track(1));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Note, 63);
}

TEST_F(NoteEditorTest, ADoubleClickOnEmptySpaceInsertsAQuarterNoteAndSoundsIt)
{
    TNoteEditorForm &editor = OpenEditor();
    // With the grid off a note is a quarter long.
    editor.SetGrid(TGridKind::Off);
    Track(1).Channel = 2;
    Form->SetDragNoteVolume(77);
    Form->MidiData().ClearModified();
    const QPoint point = At(720, 67);
    QTest::mouseMove(Roll, point);
    QTest::mouseDClick(Roll, Qt::LeftButton, {}, point);
    const std::vector<TStoredNote> notes = Notes(Track(1));
    EXPECT_TRUE(HasNote(notes, {720, 900, 0x92, 67, 77, 0x82})) << ::testing::PrintToString(notes);
    EXPECT_EQ(notes.size(), 5u);
    EXPECT_TRUE(Form->MidiData().IsModified());
    ASSERT_FALSE(VirtualMidiService()->ReceivedMessages(0).empty());
    EXPECT_EQ(VirtualMidiService()->ReceivedMessages(0)[0], 0x4D4392u);
    // Released after the quarter note's 500 ms.
    EXPECT_TRUE(WaitFor([] { return VirtualMidiService()->ReceivedMessages(0).size() == 2; }));
    EXPECT_EQ(VirtualMidiService()->ReceivedMessages(0)[1], 0x004382u);
    // On a note a double click inserts nothing.
    QTest::mouseMove(Roll, point);
    QTest::mouseDClick(Roll, Qt::LeftButton, {}, point);
    EXPECT_EQ(Notes(Track(1)).size(), 5u);
}

TEST_F(NoteEditorTest, InsertedNotesStartOnTheGridAndTakeItsOrTheStepModeLength)
{
    struct TCase
    {
        TGridKind Grid;
        bool StepMode;
        int32_t On, Off;
    };
    // A double click 9 ticks after 720 (x 130): the 1/16 and 1/8 grids
    // put it back on 720; step mode's default step is a quarter.
    const TCase cases[] = {{TGridKind::Sixteenth, false, 720, 765},
                           {TGridKind::Eighth, false, 720, 810},
                           {TGridKind::Sixteenth, true, 720, 900}};
    for (const TCase &c : cases) {
        Form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TNoteEditorForm &editor = OpenEditor();
        editor.SetGrid(c.Grid);
        if (c.StepMode)
            Form->TrackStepModeRecordClick();
        ASSERT_EQ(Form->StepModeWindow() != nullptr, c.StepMode);
        const QPoint point(Roll->TickToX(720) + 2, Roll->NoteBottom(67) - 2);
        QTest::mouseMove(Roll, point);
        QTest::mouseDClick(Roll, Qt::LeftButton, {}, point);
        const std::vector<TStoredNote> notes = Notes(Track(1));
        EXPECT_TRUE(HasNote(notes, {c.On, c.Off, 0x90, 67, 64, 0x80})) << ::testing::PrintToString(notes);
    }
}

TEST_F(NoteEditorTest, SelectTrackSwitchesTheShownTrack)
{
    TNoteEditorForm &editor = OpenEditor();
    TModalDriver<TSelectTrackForm> driver([](TSelectTrackForm *dialog) {
        // No control entry and no empty ones: Piano, Drums.
        EXPECT_EQ(dialog->lbTrackNames->count(), 2);
        dialog->edTrackName->setText(QStringLiteral("2"));
        dialog->accept();
    });
    editor.SelectTrack1->trigger();
    EXPECT_TRUE(driver.Ran());
    EXPECT_EQ(Roll->Track(), 2);
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Drums - Track 2 - Note Editor"));
    Roll->CalculateBarMap();
    EXPECT_EQ(Roll->NoteRectCount(), 2);
}

TEST_F(NoteEditorTest, TheViewsOpenShowingEightBarsAndTwoOctavesOrTwentyRows)
{
    OpenEditor();
    // Where the window area has room for them: the views open inside it.
    Form->resize(1400, 900);
    QCoreApplication::processEvents();
    Form->ViewNoteEditor->trigger();
    Roll = qobject_cast<TNoteEditorForm *>(Form->MdiArea()->activeSubWindow())->PianoRoll1;
    const auto eightBars = [](TCustomBarControl *view) {
        view->CalculateBarMap();
        return view->BarCount() >= 8 && view->BarMapEntry(7).Left + 4 * view->QNWidth() <= view->ViewRect().width();
    };
    EXPECT_TRUE(eightBars(Roll));
    EXPECT_GE(Roll->RulerTop(), 2 * 7 * Roll->WhiteNoteHeight());
    Form->ViewTempoMapClick();
    auto *tempo = qobject_cast<TTempoMapForm *>(Form->MdiArea()->activeSubWindow());
    ASSERT_NE(tempo, nullptr);
    EXPECT_TRUE(eightBars(tempo->TempoMap1()));
    Form->ViewControllerMap->trigger();
    auto *controller = qobject_cast<TControllerForm *>(Form->MdiArea()->activeSubWindow());
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(eightBars(controller->ControllerMap1()));
    Form->ViewEventList->trigger();
    auto *list = qobject_cast<TEventListForm *>(Form->MdiArea()->activeSubWindow());
    ASSERT_NE(list, nullptr);
    EXPECT_GE(list->findChild<TMidiGrid *>()->VisibleRowCount(), 20);
}

TEST_F(NoteEditorTest, ZoomingWithTheWheelKeepsTheBarUnderThePointerInPlace)
{
    OpenEditor();
    Roll->SetLeftPosition(720 * 10);
    Roll->CalculateBarMap();
    ASSERT_EQ(Roll->HorzScrollBar()->value(), 10);
    // The pointer in the fifth bar shown (bar 15), 40 pixels into it.
    const int x = Roll->BarMapEntry(4).Left + 40;
    const int32_t tick = Roll->XToTick(x);
    for (int delta : {120, 120, -120, -120, -120, -120}) {
        QWheelEvent wheel(QPointF(x, 20), Roll->mapToGlobal(QPointF(x, 20)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(Roll, &wheel);
        Roll->CalculateBarMap();
        // Whole-bar scrolling keeps the tick within one bar of the pointer.
        EXPECT_LE(std::abs(Roll->TickToX(tick) - x), 4 * Roll->QNWidth()) << Roll->QNWidth();
        EXPECT_GE(Roll->TickToX(tick), 0);
    }
    EXPECT_NE(Roll->QNWidth(), 32);
}

TEST_F(NoteEditorTest, ZoomButtonsChangeTheScale)
{
    TNoteEditorForm &editor = OpenEditor();
    editor.RStretcherClick();
    EXPECT_EQ(Roll->QNWidth(), 33);
    for (int i = 0; i < 40; ++i)
        editor.LStretcherClick();
    EXPECT_EQ(Roll->QNWidth(), 4);
}

TEST_F(NoteEditorTest, ASynchronisedEditorFollowsPlayback)
{
    OpenEditor();
    AutoSynchronize = true;
    Form->ViewNoteEditor->trigger();
    auto *editor = qobject_cast<TNoteEditorForm *>(Form->MdiArea()->activeSubWindow());
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->Synchronize());
    Form->btnPlay->click();
    ASSERT_TRUE(WaitFor([&] { return editor->PianoRoll1->ActivePosition() > 0; }));
    Form->btnStop->click();
    Form->NotifyChildren(true);
    EXPECT_EQ(editor->PianoRoll1->ActivePosition(), Form->PlayPosition());
    EXPECT_EQ(editor->PianoRoll1->MarkerX(), editor->PianoRoll1->TickToX(Form->PlayPosition()));
    // A position beyond the view pages it on.
    Form->MidiPlayer().SetPosition(180 * 4 * 30);
    Form->NotifyChildren(true);
    EXPECT_EQ(editor->PianoRoll1->LeftPosition(), 180 * 4 * 30);
    EXPECT_EQ(editor->PianoRoll1->ViewPosition().Bar(), 30);
}

TEST_F(NoteEditorTest, TheEditedSongIsSaved)
{
    OpenEditor();
    Drag(At(90, 60), At(90, 60) + QPoint(0, -20));
    ASSERT_TRUE(Form->SaveSong());
    TMidiData saved;
    saved.SetFileName(Form->MidiData().FileName());
    saved.Open();
    EXPECT_TRUE(HasNote(Notes(*saved.GetTrack(1)), {0, 170, 0x90, 64, 100, 0x80}))
        << ::testing::PrintToString(Notes(*saved.GetTrack(1)));
}
