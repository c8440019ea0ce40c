// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/cmpPianoRoll.h"

#include "model/cmpMidiData.h"

#include <QPainter>
#include <QScrollBar>

TPianoRoll::TPianoRoll(QWidget *parent) : TCustomBarControl(parent)
{
}

// The limit also keeps half a white note at 1 pixel or more, and YToNote divides by that half.
void TPianoRoll::SetWhiteNoteHeight(int pixels)
{
    // Below 2 a semitone row would be 0 pixels high.
    if (pixels == FWhiteNoteHeight || pixels < 2)
        return;
    FWhiteNoteHeight = pixels;
    update();
}

// The y of the bottom edge of note 0. Each scroll step is a whole octave: at value 11 note 0 sits
// on the ruler, and at value 6 with height 10 it lies 350 pixels lower.
int TPianoRoll::NoteBaseline() const
{
    return RulerTop() + (11 - VertScrollBar()->value()) * 7 * FWhiteNoteHeight;
}

// An octave has 14 half rows for 12 notes; one is left free between E and F and one above B. With
// height 10, note 60 lies 350 pixels above the baseline and note 65 lies 350 + 25 + 5 = 380 above
// it.
int TPianoRoll::NoteBottom(int note) const
{
    const int h = FWhiteNoteHeight / 2;
    const int octave = note / 12;
    const int step = note % 12;
    const int offset = 7 * FWhiteNoteHeight * octave + (FWhiteNoteHeight * step) / 2 + (step >= 5 ? h : 0);
    return NoteBaseline() - offset;
}

// The reverse of NoteBottom. With height 10, a point 382 pixels above the baseline is octave 5,
// remainder 32, row 6; taking off the gap gives step 5, so note 65.
int TPianoRoll::YToNote(int y) const
{
    const int h = FWhiteNoteHeight / 2;
    const int octaveHeight = 7 * FWhiteNoteHeight;
    const int b = NoteBaseline() - y;
    const int octave = b / octaveHeight;
    const int r = b % octaveHeight;
    int d = r / h;
    if (d == 5) {
        // The gap between E and F: its lower half is E.
        if (r % h < h / 2)
            d = 4;
    } else if (d > 5) {
        d -= 1; // row 13, the gap above B, is the next C
    }
    return d + 12 * octave;
}

// Null when there is no song or the track number is outside it; callers must check.
TMidiTrackStream *TPianoRoll::ShownTrack() const
{
    TMidiData *song = MidiData();
    if (!song || Track() < 0 || Track() >= song->TrackCount())
        return nullptr;
    return song->GetTrack(Track());
}

// During a drag the answer comes from the copy taken at the press, because rebuilding FNoteRects
// can put another note at the focused index.
TTrackEvent *TPianoRoll::FocusedNoteEvent() const
{
    if (FDragMode != dmNone)
        return FDragNote.NoteOnEvent;
    return FFocusedNote == -1 ? nullptr : FNoteRects[size_t(FFocusedNote)].NoteOnEvent;
}

void TPianoRoll::DraggedNote(int x1, int x2, int y, int &note, int32_t &startPos, int32_t &endPos) const
{
    note = YToNote(y);
    startPos = XToTick(x1);
    endPos = XToTick(x2);
}

// The base class lays out the bars first; the note rectangles are then placed on them through
// TickToX.
void TPianoRoll::CalculateBarMap()
{
    TCustomBarControl::CalculateBarMap();
    BuildNoteRects();
}

// Starting from the note ends also finds a note that began before the view and ends inside it. The
// array is fixed, so collecting stops at MaxNoteRects.
void TPianoRoll::BuildNoteRects()
{
    FNoteRectCount = 0;
    TMidiTrackStream *track = ShownTrack();
    if (!track)
        return;
    // Binary search for the first visible bar; the notes are collected by
    // their ends, up to the end of the bar after the last laid-out one.
    int index = track->FindEvent(ViewPosition().Position(), false);
    if (index < 0)
        return;
    const int32_t scanEnd = ScanEndTick();
    const int count = track->EventCount();
    for (; index < count && FNoteRectCount < MaxNoteRects; ++index) {
        TTrackEvent *event = track->GetEvent(index);
        if (event->Time > scanEnd)
            break;
        if (event->Data.Status >= 0xF0 || !Midi::IsNoteOff(event->Data))
            continue;
        // A note end without a matching start has no left edge and is left out.
        TTrackEvent *noteOn = track->Partner(event);
        if (!noteOn)
            continue;
        TNoteRect &rect = FNoteRects[size_t(FNoteRectCount++)];
        rect.Left = TickToX(noteOn->Time);
        rect.Right = TickToX(event->Time);
        rect.Bottom = NoteBottom(event->Data.Data1);
        rect.NoteOnEvent = noteOn;
        // The start alone decides, and the selection's end is exclusive: for 480 to 960 a note
        // starting at 480 is selected, one starting at 960 is not.
        rect.Selected = SelStart() <= noteOn->Time && noteOn->Time < SelEnd();
    }
}

void TPianoRoll::DisplayBarMap(QPainter &painter)
{
    TCustomBarControl::DisplayBarMap(painter);
    // Dotted octave lines on the bottom edges of the C rows.
    painter.save();
    painter.setClipRect(ViewRect());
    painter.setPen(QPen(Qt::black, 0, Qt::DotLine));
    const int right = ViewRect().width();
    // The view scrolls by whole octaves, so these lines need no scroll value: with the ruler at
    // 300 and height 10 they lie at 230, 160, 90 and 20.
    for (int y = RulerTop() - 7 * FWhiteNoteHeight; y > 0; y -= 7 * FWhiteNoteHeight)
        painter.drawLine(0, y, right - 1, y);
    painter.restore();
}

void TPianoRoll::DisplayBarMapContents(QPainter &painter)
{
    const int h = FWhiteNoteHeight / 2;
    painter.save();
    painter.setClipRect(QRect(0, 0, ViewRect().width(), std::max(0, RulerTop())));
    painter.setPen(QPen(Qt::black, 0));
    // A press without movement keeps the note in place, filled with Color().
    const bool moved = FDragMode != dmNone && FLastPoint != FDownPoint;
    for (int i = 0; i < FNoteRectCount; ++i) {
        const TNoteRect &rect = FNoteRects[size_t(i)];
        const bool dragged = FDragMode != dmNone && rect.NoteOnEvent == FDragNote.NoteOnEvent;
        // The dragged note shows as an outline only until the first move,
        // then only the drag outline shows where it goes.
        if (dragged && moved)
            continue;
        painter.setBrush(dragged ? Color() : (rect.Selected ? QColor(192, 192, 192) : QColor(Qt::white)));
        // The pen adds one pixel to width and height, hence the - 1: a note from 100 to 140 covers
        // 100 to 139.
        painter.drawRect(rect.Left, rect.Bottom - h, std::max(0, rect.Right - rect.Left - 1), std::max(0, h - 1));
    }
    if (moved) {
        int x1 = 0, x2 = 0, y = 0;
        DraggedRect(FLastPoint, x1, x2, y);
        // An inverting outline stays visible over notes, lines and background.
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.setPen(QPen(Qt::white, 0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(x1, y - h, std::max(0, x2 - x1 - 1), std::max(0, h - 1));
    }
    painter.restore();
}

// Starts from the rectangle as pressed, so moves do not add up errors. For a note from 100 to 140
// dragged 10 to the right, a move gives 110 to 150, a left stretch 110 to 140, a right stretch 100
// to 150. Only a move follows the mouse vertically.
void TPianoRoll::DraggedRect(const QPoint &point, int &x1, int &x2, int &y) const
{
    const int dx = point.x() - FDownPoint.x();
    const int dy = point.y() - FDownPoint.y();
    x1 = FDragMode == dmRightStretch ? FDragNote.Left : FDragNote.Left + dx;
    x2 = FDragMode == dmLeftStretch ? FDragNote.Right : FDragNote.Right + dx;
    y = FDragMode == dmMove ? FDragNote.Bottom + dy : FDragNote.Bottom;
}

// Hovering is suspended during a drag, so the focused note and the cursor stay as they were at the
// press. While OnNoteMoved runs, moves are dropped so that they cannot change the drag being
// finished.
void TPianoRoll::DoMouseMoved(const QPoint &point)
{
    if (FDragMode != dmNone) {
        if (!FEndingDrag)
            Drag(point);
        return;
    }
    Hover(point);
    TCustomBarControl::DoMouseMoved(point);
}

void TPianoRoll::Hover(const QPoint &point)
{
    FHoverPoint = point;
    // The cursor to return to is taken once, before the first note changes it.
    if (!FSavedCursor)
        FSavedCursor = cursor();
    const int previous = FFocusedNote;
    FFocusedNote = -1;
    const int h = FWhiteNoteHeight / 2;
    for (int i = 0; i < FNoteRectCount; ++i) {
        const TNoteRect &rect = FNoteRects[size_t(i)];
        if (rect.Left <= point.x() && point.x() < rect.Right && rect.Bottom - h <= point.y() && point.y() < rect.Bottom) {
            FFocusedNote = i;
            // The left edge is tested first, so it wins on a note too narrow to have a middle.
            if (point.x() <= rect.Left + 2)
                setCursor(FLeftStretchCursor);
            else if (point.x() < rect.Right - 2)
                setCursor(FNoteCursor);
            else
                setCursor(FRightStretchCursor);
            break;
        }
    }
    if (FFocusedNote == -1)
        setCursor(*FSavedCursor);
    // Tells the listener only when the index changes, not on each move within the same note.
    if (FFocusedNote != previous && OnFocus)
        OnFocus(this);
}

void TPianoRoll::Drag(const QPoint &point)
{
    // FLastPoint starts as the press point, so OnNoteMoving is not called until the mouse has
    // really moved.
    if (point == FLastPoint)
        return;
    FLastPoint = point;
    update();
    if (OnNoteMoving) {
        int x1 = 0, x2 = 0, y = 0;
        DraggedRect(point, x1, x2, y);
        int note = 0;
        int32_t startPos = 0, endPos = 0;
        DraggedNote(x1, x2, y, note, startPos, endPos);
        OnNoteMoving(this, note, startPos, endPos);
    }
}

void TPianoRoll::LeftButtonDown(const QPoint &point)
{
    // The press decides by the note under it, even when no move reached
    // the roll at that point first.
    if (point != FHoverPoint)
        Hover(point);
    if (FFocusedNote == -1) {
        TCustomBarControl::LeftButtonDown(point);
        return;
    }
    FDownPoint = FLastPoint = point;
    // A copy, since the array may be rebuilt while the drag lasts.
    FDragNote = FNoteRects[size_t(FFocusedNote)];
    if (point.x() < FDragNote.Left + 2)
        FDragMode = dmLeftStretch;
    else if (point.x() > FDragNote.Right - 2)
        FDragMode = dmRightStretch;
    else
        FDragMode = dmMove;
    // The mouse stays with the roll until the release (Qt's implicit grab),
    // so a release outside it ends the drag too.
    update();
}

// The result is taken from the last point Drag accepted, which is where the outline was drawn.
// OnNoteMoved is also called after a press without movement.
void TPianoRoll::LeftButtonUp(const QPoint &point)
{
    if (FDragMode == dmNone) {
        TCustomBarControl::LeftButtonUp(point);
        return;
    }
    if (OnNoteMoved) {
        int x1 = 0, x2 = 0, y = 0;
        DraggedRect(FLastPoint, x1, x2, y);
        int note = 0;
        int32_t startPos = 0, endPos = 0;
        DraggedNote(x1, x2, y, note, startPos, endPos);
        // FDragMode stays set during the call, so FocusedNoteEvent still returns the dragged note
        // to the handler.
        FEndingDrag = true;
        // An exception must not leave the roll in a drag: the state is cleared first, then the
        // exception goes on to the caller.
        try {
            OnNoteMoved(this, note, startPos, endPos);
        } catch (...) {
            FEndingDrag = false;
            FDragMode = dmNone;
            throw;
        }
        FEndingDrag = false;
    }
    FDragMode = dmNone;
    update();
}
