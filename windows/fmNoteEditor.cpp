// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmNoteEditor.h"
#include "windows/fmEventProperties.h"

#include "controls/cmpKeyboard.h"
#include "controls/cmpPianoRoll.h"
#include "controls/cmpTimerSpeedButton.h"
#include "engine/cmpMidiPosition.h"
#include "model/cmpMidiData.h"
#include "windows/fmMainForm.h"
#include "windows/fmStepMode.h"
#include "windows/unitApplication.h"

#include <QEvent>
#include <QKeyEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// Builds a child window that shows the notes of one track on a piano roll beside a vertical
// keyboard, and turns gestures on the roll into song edits. The constructor wires the callbacks of
// the roll and keyboard to member handlers. The handlers that move, insert or delete look up the
// shown track afresh, hand the edit to the main form's session and then call SongChanged. What is
// heard goes through the keyboard, whose own callbacks send the note to the track. FSoundingNote
// and FInsertedNote remember the keys held down for a drag and for the last insertion, so that an
// insertion or its timer does not cut a note the drag still holds.
QLabel *NewReadOut(QWidget *strip, const char *name, const QString &caption, const QRect &geometry)
{
    auto *label = new QLabel(caption, strip);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    return label;
}

// Bars and beats count from 1, as in the position display; the roll
// reports the beat from 0.
QString PlaceText(const char *prefix, const TCustomBarControl::TBarBeatTick &place)
{
    // The place {3, 1, 30} with the prefix "Pos" reads "Pos 3:2:30": only the beat is raised here,
    // so the bar must arrive already counted from 1.
    return QStringLiteral("%1 %2:%3:%4").arg(QLatin1String(prefix)).arg(place.Bar).arg(place.Beat + 1).arg(place.Tick);
}

// The exact place of an event: the roll's pixels hold a tick only to
// their width.
TCustomBarControl::TBarBeatTick PlaceOfTick(TMidiData *song, int32_t tick)
{
    TMidiPosition position;
    position.SetMidiData(song);
    position.SetPosition(tick);
    // The mixed counting is what PlaceText expects: the bar is made to count from 1 here, the beat
    // stays counted from 0. Raising the beat here as well would show it one too high.
    return {position.Bar() + 1, position.Beat(), position.Tick()};
}

} // namespace

// LayoutContent comes last because it places the bevel, the roll and, through AdjustHeader, the
// keyboard; all three must exist by then. The same holds for the event filter, which compares the
// watched object with PianoRoll1.
TNoteEditorForm::TNoteEditorForm(QWidget *parent) : TBarForm(parent)
{
    SetClientSize(QSize(DesignClientWidth, DesignClientHeight));

    stNote = NewReadOut(ToolStrip(), "stNote", QStringLiteral("---"), QRect(32, 4, 33, 13));
    stPosition = NewReadOut(ToolStrip(), "stPosition", QStringLiteral("Pos"), QRect(72, 4, 81, 13));
    stFocusedNote = NewReadOut(ToolStrip(), "stFocusedNote", QStringLiteral("---"), QRect(160, 4, 73, 13));

    QWidget *content = ContentArea();
    Bevel1 = new QFrame(content);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::Panel);
    Bevel1->setFrameShadow(QFrame::Raised);

    PianoRoll1 = new TPianoRoll(content);
    PianoRoll1->setObjectName(QStringLiteral("PianoRoll1"));
    PianoRoll1->SetWhiteNoteHeight(10);
    PianoRoll1->SetColor(Qt::white);
    QFont rollFont = PianoRoll1->font();
    rollFont.setPixelSize(11);
    PianoRoll1->setFont(rollFont);
    // The main form is a global pointer that may be null. The roll is then given no song, a case
    // that ShownTrack and the edit handlers check for.
    if (MainForm)
        PianoRoll1->SetMidiData(&MainForm->MidiData());
    PianoRoll1->SetTrack(0);
    PianoRoll1->SetQNWidth(32);
    // Callbacks that sound notes or edit the song run inside RunGuarded; those that only scroll,
    // select or write the read-outs are called directly.
    PianoRoll1->OnNoteMoving = [this](QObject *, int note, int32_t start, int32_t end) {
        RunGuarded([&] { PianoRoll1NoteMoving(note, start, end); });
    };
    PianoRoll1->OnNoteMoved = [this](QObject *, int note, int32_t start, int32_t end) {
        RunGuarded([&] { PianoRoll1NoteMoved(note, start, end); });
    };
    PianoRoll1->OnFocus = [this](QObject *) { PianoRoll1Focus(); };
    PianoRoll1->OnStartSelection = [this](QObject *, int32_t pos) { PianoRoll1StartSelection(pos); };
    PianoRoll1->OnEndSelection = [this](QObject *, int32_t pos) { PianoRoll1EndSelection(pos); };
    PianoRoll1->OnMouseMoved = [this](QObject *, int32_t bar, int32_t beat, int32_t tick) {
        PianoRoll1MouseMoved(bar, beat, tick);
    };
    PianoRoll1->OnScroll = [this](QObject *, int, int pos) { PianoRoll1Scroll(pos); };
    PianoRoll1->OnDblClick = [this](QObject *) { RunGuarded([this] { PianoRoll1DblClick(); }); };

    // Keyboard in front of the bevel, one pixel above the roll's top.
    Keys1 = new TKeys(content);
    Keys1->setObjectName(QStringLiteral("Keys1"));
    Keys1->SetOrientation(TKeys::kbVertical);
    Keys1->SetBlackBrush(QBrush(Qt::black));
    Keys1->OnNoteOn = [this](QObject *, int note, int velocity) {
        RunGuarded([&] { Keys1NoteOn(note, velocity); });
    };
    Keys1->OnNoteOff = [this](QObject *, int note, int velocity) {
        RunGuarded([&] { Keys1NoteOff(note, velocity); });
    };

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    SelectTrack1 = PopupMenu->addAction(QStringLiteral("Select &Track"));
    PopupMenu->addSeparator();
    InsertNote = PopupMenu->addAction(QStringLiteral("&Insert Note"));
    EditNote = PopupMenu->addAction(QStringLiteral("&Edit Note"));
    DeleteNote = PopupMenu->addAction(QStringLiteral("&Delete Note"));
    connect(SelectTrack1, &QAction::triggered, this, [this] { RunGuarded([this] { SelectTrack1Click(); }); });
    connect(InsertNote, &QAction::triggered, this, [this] { RunGuarded([this] { InsertNoteAt(FPopupPoint); }); });
    connect(DeleteNote, &QAction::triggered, this, [this] { RunGuarded([this] { DeleteNoteClick(); }); });
    connect(EditNote, &QAction::triggered, this, [this] { RunGuarded([this] { EditNoteClick(); }); });
    // Done as the menu opens, so the items match the note that has the focus at that moment.
    connect(PopupMenu, &QMenu::aboutToShow, this, &TNoteEditorForm::PopupMenuPopup);
    PianoRoll1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(PianoRoll1, &QWidget::customContextMenuRequested, this, [this](const QPoint &point) {
        // Kept until an item is chosen: by then the pointer has moved onto the menu, and Insert
        // Note must still work at the place of the right click.
        FPopupPoint = point;
        PopupMenu->popup(PianoRoll1->mapToGlobal(point));
    });

    connect(LStretcher(), &QToolButton::clicked, this, &TNoteEditorForm::LStretcherClick);
    connect(RStretcher(), &QToolButton::clicked, this, &TNoteEditorForm::RStretcherClick);

    FInsertedNoteTimer = new QTimer(this);
    // Starting a running QTimer begins its interval anew, so after a second insertion there is one
    // time-out, timed for the newer note.
    FInsertedNoteTimer->setSingleShot(true);
    connect(FInsertedNoteTimer, &QTimer::timeout, this, [this] {
        // When a drag has meanwhile taken up the same pitch, the key is left down here, and
        // PianoRoll1NoteMoving or PianoRoll1NoteMoved releases it.
        if (FInsertedNote != -1 && FInsertedNote != FSoundingNote)
            Keys1->ReleaseKey(FInsertedNote, 0, true);
        FInsertedNote = -1;
    });

    content->installEventFilter(this);
    PianoRoll1->installEventFilter(this);
    AddGridChoice(240, QStringLiteral("Note Editor Grid"));
    LayoutContent();
}

// Keys1 can still be used in this body, because Qt deletes child widgets later, in the base class
// destructor.
TNoteEditorForm::~TNoteEditorForm()
{
    // Nothing may keep sounding once the window is gone.
    ReleaseSoundingNotes();
}

// The roll keeps only a track number, so the number is checked against the song at each call. One
// outside the song's tracks gives nullptr and never reaches GetTrack.
TMidiTrackStream *TNoteEditorForm::ShownTrack() const
{
    TMidiData *song = PianoRoll1->MidiData();
    const int track = PianoRoll1->Track();
    if (!song || track < 0 || track >= song->TrackCount())
        return nullptr;
    return song->GetTrack(track);
}

// The order matters: the roll gets its size first, then it may scroll, and only then does
// AdjustHeader read the row edges to which the keyboard is fitted.
void TNoteEditorForm::LayoutContent()
{
    const QSize size = ContentArea()->size();
    Bevel1->setGeometry(0, 0, KeyboardWidth, size.height());
    // In a window narrower than the keyboard, say 20 pixels against 33, the roll's width becomes 0
    // instead of -13.
    PianoRoll1->setGeometry(KeyboardWidth, 0, std::max(0, size.width() - KeyboardWidth), size.height());
    // The window may take its final size (maximised among maximised
    // windows) only after it was shown.
    if (FScrollToNotes)
        ScrollToTrackNotes();
    AdjustHeader();
}

void TNoteEditorForm::ScrollToTrackNotes()
{
    const TMidiTrackStream *track = ShownTrack();
    if (!track)
        return;
    // Both start outside the range of MIDI notes, so the first note found replaces both: notes 60,
    // 72 and 55 give low 55 and high 72. If high is still -1 after the loop the track has no
    // notes, and the roll stays where it is.
    int low = 128, high = -1;
    for (int i = 0; i < track->EventCount(); ++i) {
        const TTrackEvent *event = track->GetEvent(i);
        // Statuses from 0xF0 up are not channel messages, and their first data byte is no note
        // number.
        if (event->Data.Status < 0xF0 && Midi::IsNoteOn(event->Data)) {
            low = std::min<int>(low, event->Data.Data1);
            high = std::max<int>(high, event->Data.Data1);
        }
    }
    if (high >= 0)
        PianoRoll1->ShowNotes(low, high);
}

// Must run after whatever moves or resizes the roll's rows, which is why layout, scrolling and
// resizing all end here.
void TNoteEditorForm::AdjustHeader()
{
    Keys1->SetNoteWidth(PianoRoll1->WhiteNoteHeight());
    // The keys end where the roll's rows do, at note 127; the keyboard is
    // laid out from its bottom edge, on the roll's ruler.
    const int top = std::clamp(PianoRoll1->TopRowEdge(), 0, std::max(0, PianoRoll1->RulerTop()));
    // The height is chosen so that the last pixel row falls on the ruler's top for every value of
    // top. With the roll at y 0 and the ruler at 200, a top of 0 gives y -1 and height 202, and a
    // top of 20 gives y 19 and height 182; both end at row 200.
    Keys1->setGeometry(0, PianoRoll1->y() + top - 1, KeyboardWidth, std::max(0, PianoRoll1->RulerTop() - top + 2));
}

// Watches the content area for its size and the roll for double clicks, the Delete key and its
// first paint. A filter sees an event before the widget does, so FDblClickPoint is already set
// when the roll raises OnDblClick.
bool TNoteEditorForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ContentArea() && event->type() == QEvent::Resize)
        LayoutContent();
    // Where a double click lands; the roll then raises OnDblClick.
    if (watched == PianoRoll1 && event->type() == QEvent::MouseButtonDblClick)
        FDblClickPoint = static_cast<QMouseEvent *>(event)->position().toPoint();
    if (watched == PianoRoll1 && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag is masked out so that the Del key of the numeric pad works too. With
        // Shift, Ctrl or Alt held, the key is not handled here.
        if (key->key() == Qt::Key_Delete && !(key->modifiers() & ~Qt::KeypadModifier)) {
            RunGuarded([this] { DeleteKeyPressed(); });
            // Keeps the key from the roll, so that one press deletes once.
            return true;
        }
    }
    // Once the roll is on screen the user scrolls it.
    if (watched == PianoRoll1 && event->type() == QEvent::Paint)
        FScrollToNotes = false;
    return TBarForm::eventFilter(watched, event);
}

void TNoteEditorForm::FormShow()
{
    if (MainForm)
        PianoRoll1->SetTrack(MainForm->CurrentTrack());
    TBarForm::FormShow();
    // Set before the layout below, so that this layout already scrolls to the notes; later ones do
    // so too until the first paint clears the flag.
    FScrollToNotes = true;
    LayoutContent();
    FSoundingNote = -1;
    SetTrackCaption(QStringLiteral("Note Editor"), PianoRoll1->Track());
}

void TNoteEditorForm::GridChanged(TGridKind value)
{
    PianoRoll1->SetGrid(value);
}

void TNoteEditorForm::FormResize()
{
    TBarForm::FormResize();
    AdjustHeader();
}

void TNoteEditorForm::FormClose()
{
    ReleaseSoundingNotes();
    TBarForm::FormClose();
}

void TNoteEditorForm::ReleaseSoundingNotes()
{
    // Dragged, inserted and mouse-held notes all sound through the keyboard.
    FSoundingNote = -1;
    // With the field cleared, a timer still running finds -1 when it fires and releases nothing.
    FInsertedNote = -1;
    // All 128 keys are asked, not just the two remembered notes, because a key held with the mouse
    // is recorded in neither field.
    for (int note = 0; note < 128; ++note)
        if (Keys1->IsHeld(note))
            Keys1->ReleaseKey(note, 0, true);
}

void TNoteEditorForm::UpdateView(bool positionOnly)
{
    TBarForm::UpdateView(positionOnly);
    if (!MainForm)
        return;
    PianoRoll1->SetSelStart(MainForm->SelectionStart(), false);
    PianoRoll1->SetSelEnd(MainForm->SelectionEnd(), false);
    PianoRoll1->SetActivePosition(MainForm->PlayPosition());
    if (!positionOnly)
        PianoRoll1->repaint();
}

void TNoteEditorForm::LStretcherClick()
{
    // One click is one step: from the 32 set in the constructor to 31.
    PianoRoll1->SetQNWidth(PianoRoll1->QNWidth() - 1);
}

void TNoteEditorForm::RStretcherClick()
{
    PianoRoll1->SetQNWidth(PianoRoll1->QNWidth() + 1);
}

void TNoteEditorForm::PianoRoll1Scroll(int pos)
{
    // The higher the scroll position, the lower the octave: position 0 gives 11, position 4 gives
    // 7.
    Keys1->SetBaseOctave(11 - pos);
    AdjustHeader();
}

void TNoteEditorForm::PopupMenuPopup()
{
    const bool onNote = PianoRoll1->HasFocusedNote();
    DeleteNote->setEnabled(onNote);
    EditNote->setEnabled(onNote);
}

void TNoteEditorForm::SelectTrack1Click()
{
    if (!MainForm)
        return;
    // Starts the dialog on the shown track and holds the choice after it. Only the roll is
    // switched here; FormShow goes back to the main form's current track.
    int number = PianoRoll1->Track();
    if (MainForm->SelectTrackDialog(number, false, false)) {
        PianoRoll1->SetTrack(number);
        ScrollToTrackNotes();
        SetTrackCaption(QStringLiteral("Note Editor"), number);
    }
}

// Both keyboard callbacks end here, so the mouse, a drag and an insertion are heard alike. Without
// a shown track there is no device or channel to play on, and nothing is sent.
void TNoteEditorForm::SendNote(bool on, int note, int velocity)
{
    if (!MainForm || !ShownTrack())
        return;
    // On the track's device and channel.
    MainForm->Session().SendTrackNote(PianoRoll1->Track(), on, uint8_t(note), uint8_t(velocity));
}

void TNoteEditorForm::Keys1NoteOn(int note, int velocity)
{
    SendNote(true, note, velocity);
}

void TNoteEditorForm::Keys1NoteOff(int note, int velocity)
{
    SendNote(false, note, velocity);
}

void TNoteEditorForm::PianoRoll1NoteMoving(int note, int32_t, int32_t)
{
    // A drag note volume of 0 makes dragging silent; the drag itself goes on.
    const int volume = MainForm ? MainForm->DragNoteVolume() : 0;
    if (volume <= 0 || !PianoRoll1->MidiData())
        return;
    // Dropped there, the note becomes the nearest MIDI note.
    note = std::clamp(note, 0, 127);
    // Only a change of pitch is heard.
    if (note == FSoundingNote)
        return;
    if (FSoundingNote != -1)
        Keys1->ReleaseKey(FSoundingNote, 0, true);
    // The old key is released before the new one is pressed, so one note of the drag sounds at a
    // time. For the pitches 60, 60, 62 the first call presses 60, the second returns early, and
    // the third releases 60 and presses 62.
    FSoundingNote = note;
    Keys1->PressKey(note, volume, true);
}

void TNoteEditorForm::PianoRoll1NoteMoved(int note, int32_t startPos, int32_t endPos)
{
    if (!PianoRoll1->MidiData())
        return;
    // Comes before the checks on the track and the note, so the drag's sound ends even when no
    // edit follows. The exchange empties the field in the same step.
    if (FSoundingNote != -1)
        Keys1->ReleaseKey(std::exchange(FSoundingNote, -1), 0, true);
    TMidiTrackStream *track = ShownTrack();
    TTrackEvent *noteOn = PianoRoll1->FocusedNoteEvent();
    // A note-on without its note-off has no length to keep or to stretch, so it is left alone.
    if (!track || !noteOn || !track->Partner(noteOn) || !MainForm)
        return;
    // The session takes a note by its index in the track, so the index is looked up right before
    // the edit.
    const int onIndex = track->EventIndex(noteOn);
    TSongSession &session = MainForm->Session();
    // A stretched edge moves alone; a moved note keeps its length. The
    // session keeps every note-on before its note-off and the start within
    // the song; a row above or below the MIDI range is the nearest note.
    switch (PianoRoll1->DragMode()) {
    case TPianoRoll::dmLeftStretch:
        session.StretchNoteStart(PianoRoll1->Track(), onIndex, startPos);
        break;
    case TPianoRoll::dmRightStretch:
        session.StretchNote(PianoRoll1->Track(), onIndex, endPos);
        break;
    default:
        session.MoveNote(PianoRoll1->Track(), onIndex, startPos, endPos, uint8_t(std::clamp(note, 0, 127)));
        break;
    }
    MainForm->SongChanged();
}

void TNoteEditorForm::EditNoteClick()
{
    TMidiTrackStream *track = ShownTrack();
    TTrackEvent *noteOn = PianoRoll1->FocusedNoteEvent();
    if (!track || !noteOn || !MainForm)
        return;
    // The event properties dialog applies its change itself on OK.
    const auto dialog = std::make_unique<TfmEditEvent>(this);
    // The dialog is run only when the event could be loaded, and is destroyed on return whether it
    // was accepted or not.
    if (dialog->LoadEvent(PianoRoll1->MidiData(), PianoRoll1->Track(), track->EventIndex(noteOn)))
        dialog->exec();
}

void TNoteEditorForm::DeleteNoteClick()
{
    TMidiTrackStream *track = ShownTrack();
    TTrackEvent *noteOn = PianoRoll1->FocusedNoteEvent();
    if (!track || !noteOn || !MainForm)
        return;
    // Its note-off goes with it.
    MainForm->Session().DeleteNote(PianoRoll1->Track(), track->EventIndex(noteOn));
    MainForm->SongChanged();
}

void TNoteEditorForm::DeleteKeyPressed()
{
    TMidiTrackStream *track = ShownTrack();
    if (!track || !MainForm)
        return;
    // An end equal to or before the start counts as no selection. While a selection is being
    // dragged PianoRoll1StartSelection has set the end to 0, so with a start of 480 the test fails
    // and the note under the pointer is taken instead.
    if (MainForm->SelectionEnd() > MainForm->SelectionStart()) {
        // The selection's events, as Edit, Delete takes them, from the track shown.
        MainForm->Session().DeleteRange(PianoRoll1->Track(), MainForm->SelectionStart(), MainForm->SelectionLast());
        MainForm->SongChanged();
    } else {
        DeleteNoteClick();
    }
}

void TNoteEditorForm::PianoRoll1StartSelection(int32_t pos)
{
    if (MainForm) {
        MainForm->SetSelectionStart(pos);
        MainForm->SetSelectionEnd(0);
    }
    // The roll gets the same pair as the main form, so both show an unfinished selection until
    // PianoRoll1EndSelection supplies the end.
    PianoRoll1->SetSelEnd(0, true);
    PianoRoll1->SetSelStart(pos, true);
}

void TNoteEditorForm::PianoRoll1EndSelection(int32_t pos)
{
    if (MainForm)
        MainForm->SetSelectionEnd(pos);
    PianoRoll1->SetSelEnd(pos, true);
}

void TNoteEditorForm::PianoRoll1MouseMoved(int32_t bar, int32_t beat, int32_t tick)
{
    const int note = PianoRoll1->NoteAtCursor();
    // The roll can report a row beyond the MIDI range; that shows as dashes and is not passed to
    // NoteName.
    stNote->setText(note >= 0 && note <= 127 ? QString::fromStdString(NoteName(note)) : QStringLiteral("---"));
    // Over a note its exact start is shown instead of the pointer's place, which is only as fine
    // as a pixel.
    if (const TTrackEvent *noteOn = PianoRoll1->FocusedNoteEvent())
        stPosition->setText(PlaceText("On:", PlaceOfTick(PianoRoll1->MidiData(), noteOn->Time)));
    else
        stPosition->setText(PlaceText("Pos", {bar, beat, tick}));
}

void TNoteEditorForm::PianoRoll1Focus()
{
    TMidiTrackStream *track = ShownTrack();
    const TTrackEvent *noteOn = PianoRoll1->FocusedNoteEvent();
    // Null when no track is shown, no note has the focus or the note has no partner; all three
    // cases show dashes.
    const TTrackEvent *noteOff = track && noteOn ? track->Partner(noteOn) : nullptr;
    if (!noteOff) {
        stFocusedNote->setText(QStringLiteral("---"));
        return;
    }
    stFocusedNote->setText(PlaceText("Off:", PlaceOfTick(PianoRoll1->MidiData(), noteOff->Time)));
}

void TNoteEditorForm::PianoRoll1DblClick()
{
    // A double click on a note is two clicks on it; on empty space it
    // makes a note.
    if (!PianoRoll1->HasFocusedNote())
        InsertNoteAt(FDblClickPoint);
}

int32_t TNoteEditorForm::StepLength() const
{
    TMidiData *song = PianoRoll1->MidiData();
    // A length of 0 makes InsertNoteAt do nothing.
    if (!song)
        return 0;
    // The step mode window counts only while it is visible; once hidden, the roll's grid decides
    // again.
    if (MainForm && MainForm->StepModeWindow() && MainForm->StepModeWindow()->isVisible())
        return MainForm->StepModeWindow()->StepLength(song->PPQN()).Ticks;
    return GridNoteLength(PianoRoll1->Grid(), song->PPQN());
}

// Subtracts the song times of the two ends, so a tempo change inside the note is counted. At a
// steady 120 beats per minute and 480 ticks per quarter, a length of 480 gives 500 ms. The result
// is at least 1.
int TNoteEditorForm::DurationMs(int32_t tick, int32_t length) const
{
    TMidiPosition position;
    position.SetMidiData(PianoRoll1->MidiData());
    position.SetPosition(tick);
    const int32_t start = position.Time();
    position.SetPosition(tick + length);
    return std::max(1, position.Time() - start);
}

void TNoteEditorForm::InsertNoteAt(const QPoint &point)
{
    TMidiTrackStream *track = ShownTrack();
    if (!track || !MainForm)
        return;
    const int note = PianoRoll1->YToNote(point.y());
    // The snapping comes after the conversion to a tick, so the note starts on a grid line and not
    // on the pixel clicked.
    const int32_t tick = PianoRoll1->SnapTick(PianoRoll1->XToTick(point.x()));
    const int32_t length = StepLength();
    if (note < 0 || note > 127 || tick < 0 || length <= 0)
        return;
    // A note-on of velocity 0 would be a note-off.
    const int velocity = std::clamp(MainForm->DragNoteVolume(), 1, 127);
    MainForm->Session().InsertNote(PianoRoll1->Track(), tick, length, uint8_t(track->Channel & 0x0F), uint8_t(note),
                                   uint8_t(velocity));
    // Heard at once, for as long as it lasts in the song.
    if (FInsertedNote != -1 && FInsertedNote != FSoundingNote)
        Keys1->ReleaseKey(FInsertedNote, 0, true);
    // One field and one timer serve a single inserted note, so the one before it had to be
    // released first; otherwise its key would stay down with nothing left to release it.
    FInsertedNote = note;
    Keys1->PressKey(note, velocity, true);
    FInsertedNoteTimer->start(DurationMs(tick, length));
    MainForm->SongChanged();
}
