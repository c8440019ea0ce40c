// SPDX-License-Identifier: GPL-3.0-or-later
// The note editor: a child window in which the notes of one track are edited
// with the mouse. A piano roll fills the window with a vertical on-screen
// keyboard at its left, lined up key for key, and three read-outs on the tool
// strip (the note under the pointer, the pointer's or the focused note's
// position, and the focused note's end).
//
// Dragging a note moves or stretches it; each new pitch sounds through the
// keyboard on the track's device and channel with the "Drag Note Volume";
// on release the note is rewritten in the track. A double click on empty
// space inserts a note. The keyboard plays the track's sound, the pop-up
// menu deletes the note under the pointer or picks another track, a drag on
// empty space sets the song's selection, and with Synchronize down the view
// follows the play position.
//
// Song edits are made under the player's lock and end with SongChanged.
// User-interface thread only.
#pragma once

#include "windows/fmBar.h"

#include <cstdint>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QTimer;
class TKeys;
class TMidiTrackStream;
class TPianoRoll;

class TNoteEditorForm : public TBarForm
{
    Q_OBJECT

public:
    // Opened wide enough for eight bars at the first zoom and high enough
    // for two octaves and more.
    static constexpr int DesignClientWidth = 1100;
    static constexpr int DesignClientHeight = 300;
    static constexpr int KeyboardWidth = 33;

    explicit TNoteEditorForm(QWidget *parent = nullptr);
    ~TNoteEditorForm() override;

    // Selection and play marker from the main window; with positionOnly
    // false the roll is repainted at once.
    void UpdateView(bool positionOnly) override;

    // Keyboard keys level with the roll's rows, its bottom on the ruler.
    void AdjustHeader();

    // The note sounding for a drag, -1 for none.
    int SoundingNote() const { return FSoundingNote; }

    // The commands, as the buttons and the pop-up menu run them.
    void LStretcherClick();
    void RStretcherClick();
    void SelectTrack1Click();
    // The event properties dialog for the note under the pointer.
    void EditNoteClick();
    void DeleteNoteClick();
    // The Delete key: the events of the song's selection leave the shown
    // track, as Edit, Delete takes them; without a selection the note under
    // the pointer goes, as Delete Note.
    void DeleteKeyPressed();
    // Inserts a note at the grid line nearest the tick of point and at its
    // row (roll coordinates), as long as the step mode window's step when
    // that window is open, else one grid step (a quarter note with the grid
    // off): velocity "Drag Note Volume" (at least 1), the track's channel;
    // it sounds at once and the song is marked modified. Nothing on a row
    // outside 0..127 or left of the song's start.
    void InsertNoteAt(const QPoint &point);
    // Enables the pop-up menu's note items for the note under the pointer.
    void PopupMenuPopup();

    TPianoRoll *PianoRoll1;
    TKeys *Keys1;
    QFrame *Bevel1;
    QLabel *stNote;
    QLabel *stPosition;
    QLabel *stFocusedNote;
    QMenu *PopupMenu;
    QAction *SelectTrack1;
    QAction *InsertNote;
    QAction *EditNote;
    QAction *DeleteNote;

protected:
    void FormShow() override;
    void FormResize() override;
    void FormClose() override;
    void GridChanged(TGridKind value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void PianoRoll1NoteMoving(int note, int32_t startPos, int32_t endPos);
    void PianoRoll1NoteMoved(int note, int32_t startPos, int32_t endPos);
    void PianoRoll1Focus();
    void PianoRoll1StartSelection(int32_t pos);
    void PianoRoll1EndSelection(int32_t pos);
    void PianoRoll1MouseMoved(int32_t bar, int32_t beat, int32_t tick);
    void PianoRoll1Scroll(int pos);
    void PianoRoll1DblClick();
    void Keys1NoteOn(int note, int velocity);
    void Keys1NoteOff(int note, int velocity);
    void SendNote(bool on, int note, int velocity);
    void LayoutContent();
    // The roll scrolled so that the shown track's notes are in view.
    void ScrollToTrackNotes();
    // The track the roll shows, or nullptr.
    TMidiTrackStream *ShownTrack() const;
    // Ticks of the note InsertNote makes.
    int32_t StepLength() const;
    // Milliseconds the song takes from tick to tick + length.
    int DurationMs(int32_t tick, int32_t length) const;
    void ReleaseSoundingNotes();

    int FSoundingNote = -1;
    // The inserted note being heard, -1 for none; released by the timer.
    int FInsertedNote = -1;
    QTimer *FInsertedNoteTimer;
    // Until the roll is first painted, every layout scrolls to the notes.
    bool FScrollToNotes = false;
    QPoint FPopupPoint;
    QPoint FDblClickPoint;
};
