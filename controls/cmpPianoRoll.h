// SPDX-License-Identifier: GPL-3.0-or-later
// The notes of one track as rectangles on the bar grid: time runs left to
// right, pitch bottom to top, rows laid out like the keys of a vertical
// keyboard (a semitone is half a white key; E-F and B-C are a whole white key
// apart), so that an on-screen keyboard can stand beside it key for key.
//
// The user picks a note up with the mouse and moves it in time and pitch, or
// stretches its start or end; an outline follows the pointer. With a grid,
// the moved start (keeping the note's length) or the stretched edge lands
// on the nearest grid line of its bar; Shift held while dragging places it
// at pixel resolution instead. A press released before the pointer has
// moved the platform's drag distance is a click and changes nothing; a
// stretch changes only the edge dragged. The roll never changes the song: it reports the note's new pitch and its start and end in
// ticks through OnNoteMoving (while dragging) and OnNoteMoved (on release),
// and its owner edits the track. A press and release on empty space raise
// the selection events of the bar view.
//
// The vertical scroll bar moves whole octaves: at position p the C of octave
// 11 - p lies on the ruler's top edge. The rows are those of the MIDI notes
// 0 to 127: the bar goes up only as far as note 127's row needs, and the
// space above that row, where the view is taller than the range, is left
// blank. User-interface thread only.
#pragma once

#include "controls/cmpBarControl.h"

#include <QCursor>

#include <array>
#include <optional>

struct TTrackEvent;
class TMidiTrackStream;

// One drawn note.
struct TNoteRect
{
    int32_t Left = 0;   // TickToX of the note-on
    int32_t Right = 0;  // TickToX of the note-off
    int32_t Bottom = 0; // y below the note's row (the row is WhiteNoteHeight / 2 high)
    TTrackEvent *NoteOnEvent = nullptr; // valid until the track is next changed
    bool Selected = false;              // SelStart <= the note-on < SelEnd
};

class TPianoRoll : public TCustomBarControl
{
    Q_OBJECT

public:
    static constexpr int MaxNoteRects = 1024;

    enum TDragMode { dmNone = 0, dmLeftStretch = 1, dmRightStretch = 2, dmMove = 3 };

    // note and ticks of the dragged note's new place.
    using TNoteMoveEvent = std::function<void(QObject *sender, int note, int32_t startPos, int32_t endPos)>;

    explicit TPianoRoll(QWidget *parent = nullptr);

    // Height in pixels of a white key (16 at creation); one semitone row is
    // half of it. Values below 2 are ignored.
    int WhiteNoteHeight() const { return FWhiteNoteHeight; }
    void SetWhiteNoteHeight(int pixels);

    // Pointer over the body of a note, and over its left and right edges.
    QCursor NoteCursor() const { return FNoteCursor; }
    void SetNoteCursor(const QCursor &cursor) { FNoteCursor = cursor; }
    QCursor LeftStretchCursor() const { return FLeftStretchCursor; }
    void SetLeftStretchCursor(const QCursor &cursor) { FLeftStretchCursor = cursor; }
    QCursor RightStretchCursor() const { return FRightStretchCursor; }
    void SetRightStretchCursor(const QCursor &cursor) { FRightStretchCursor = cursor; }

    // y below note 0's row.
    int NoteBaseline() const;
    // y below note's row.
    int NoteBottom(int note) const;
    // The note whose row holds y (may lie outside 0..127).
    int YToNote(int y) const;
    // y of the top edge of note 127's row, the top of the rows drawn.
    int TopRowEdge() const { return NoteBottom(127) - FWhiteNoteHeight / 2; }
    // Scrolls (within the bar's range) so that the notes low to high are in
    // view, as far as they fit; a position that shows them all already
    // stays.
    void ShowNotes(int low, int high);
    // YToNote of the pointer's last position over the roll.
    int NoteAtCursor() const { return YToNote(PointerPos().y()); }

    // The note-on of the note under the pointer (of the dragged note during
    // a drag), or nullptr.
    TTrackEvent *FocusedNoteEvent() const;
    bool HasFocusedNote() const { return FFocusedNote != -1; }
    int FocusedNote() const { return FFocusedNote; }
    TDragMode DragMode() const { return FDragMode; }

    // Where the drag in progress puts the note with the pointer at point:
    // pitch (may lie outside 0..127) and start and end ticks, snapped to the
    // grid unless snap is false. The start stays at 0 or later and before
    // the end.
    void DraggedNote(const QPoint &point, bool snap, int &note, int32_t &startPos, int32_t &endPos) const;
    // The pointer has moved the drag distance since the press.
    bool DragStarted() const { return FDragStarted; }

    // Height of the strip at the top that shows the song's tempo changes
    // and time signatures at their bars.
    static constexpr int MarkStripHeight = 14;
    // Fill colour of a note of velocity 0..127.
    static QColor VelocityColor(int velocity);

    // The notes of the last layout, in the order of their note-offs.
    int NoteRectCount() const { return FNoteRectCount; }
    const TNoteRect &NoteRect(int index) const { return FNoteRects[size_t(index)]; }

    void CalculateBarMap() override;

    TNoteMoveEvent OnNoteMoving;
    TNoteMoveEvent OnNoteMoved;
    std::function<void(QObject *sender)> OnFocus;

protected:
    void DisplayBarMap(QPainter &painter) override;
    void DisplayBarMapContents(QPainter &painter) override;
    void DoMouseMoved(const QPoint &point) override;
    void LeftButtonDown(const QPoint &point) override;
    void LeftButtonUp(const QPoint &point) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The vertical bar's range: from the first position that shows note
    // 127's row down to octave 0 at the bottom.
    void UpdateVertRange();
    void BuildNoteRects();
    void BuildMarks();
    void DrawMarks(QPainter &painter);
    void Hover(const QPoint &point);
    void Drag(const QPoint &point);
    bool SnapsNow() const { return !(PointerModifiers() & Qt::ShiftModifier); }
    TMidiTrackStream *ShownTrack() const;

    int FWhiteNoteHeight = 16;
    QCursor FNoteCursor{Qt::OpenHandCursor};
    QCursor FLeftStretchCursor{Qt::SizeHorCursor};
    QCursor FRightStretchCursor{Qt::SizeHorCursor};
    std::optional<QCursor> FSavedCursor;
    std::array<TNoteRect, MaxNoteRects> FNoteRects{};
    int FNoteRectCount = 0;
    int FFocusedNote = -1;
    TDragMode FDragMode = dmNone;
    // While the release of a drag is being reported: the repaints the
    // report causes raise mouse moves that must not drag any more.
    bool FEndingDrag = false;
    // The dragged note as it was laid out at the press, so that a relayout
    // during the drag (the play marker paging on) does not swap notes.
    TNoteRect FDragNote;
    // The dragged note's pitch and ticks at the press.
    int FDragPitch = 0;
    int32_t FDragOn = 0, FDragOff = 0;
    bool FDragStarted = false;
    // The tempo changes and time signatures of the visible bars.
    struct TMark
    {
        int32_t X = 0;
        QString Text;
    };
    std::array<TMark, MaxBars> FMarks{};
    int FMarkCount = 0;
    QPoint FDownPoint;
    QPoint FLastPoint;
    QPoint FHoverPoint{-1, -1};
};
