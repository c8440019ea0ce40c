// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/cmpPianoRoll.h"
#include "controls/unitTempoEvent.h"

#include "model/cmpMidiData.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>
#include <cstdlib>

TPianoRoll::TPianoRoll(QWidget *parent) : TCustomBarControl(parent)
{
}

void TPianoRoll::SetWhiteNoteHeight(int pixels)
{
    // Below 2 a semitone row would be 0 pixels high.
    if (pixels == FWhiteNoteHeight || pixels < 2)
        return;
    FWhiteNoteHeight = pixels;
    UpdateVertRange();
    update();
}

void TPianoRoll::resizeEvent(QResizeEvent *event)
{
    TCustomBarControl::resizeEvent(event);
    UpdateVertRange();
}

void TPianoRoll::UpdateVertRange()
{
    // k octaves below the bottom put note 127's top edge at
    // RulerTop + k * octave - top; the highest view is the one that leaves
    // less than an octave blank above it.
    const int octave = 7 * FWhiteNoteHeight;
    const int top = NoteBaseline() - TopRowEdge();
    const int above = std::clamp((top - RulerTop() + octave - 1) / octave, 0, 11);
    VertScrollBar()->setMinimum(11 - above);
}

void TPianoRoll::ShowNotes(int low, int high)
{
    low = std::clamp(low, 0, 127);
    high = std::clamp(high, low, 127);
    const int h = FWhiteNoteHeight / 2;
    const int octave = 7 * FWhiteNoteHeight;
    QScrollBar *bar = VertScrollBar();
    // y below a note's row with the bar at position.
    const auto bottom = [&](int note, int position) {
        return RulerTop() + (11 - position) * octave - (NoteBaseline() - NoteBottom(note));
    };
    // Rows under the strip of tempo and signature marks are hidden.
    const auto shown = [&](int note, int position) {
        return bottom(note, position) <= RulerTop() && bottom(note, position) - h >= MarkStripHeight;
    };
    if (shown(low, bar->value()) && shown(high, bar->value()))
        return;
    // The notes' middle nearest the view's, the lowest note kept in view.
    const int wanted = (RulerTop() + MarkStripHeight) / 2;
    int best = bar->value();
    int bestDistance = INT_MAX;
    for (int position = bar->minimum(); position <= bar->maximum(); ++position) {
        if (!shown(low, position))
            continue;
        const int distance = std::abs((bottom(low, position) + bottom(high, position) - h) / 2 - wanted);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = position;
        }
    }
    bar->setValue(best);
}

int TPianoRoll::NoteBaseline() const
{
    return RulerTop() + (11 - VertScrollBar()->value()) * 7 * FWhiteNoteHeight;
}

int TPianoRoll::NoteBottom(int note) const
{
    const int h = FWhiteNoteHeight / 2;
    const int octave = note / 12;
    const int step = note % 12;
    const int offset = 7 * FWhiteNoteHeight * octave + (FWhiteNoteHeight * step) / 2 + (step >= 5 ? h : 0);
    return NoteBaseline() - offset;
}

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

TMidiTrackStream *TPianoRoll::ShownTrack() const
{
    TMidiData *song = MidiData();
    if (!song || Track() < 0 || Track() >= song->TrackCount())
        return nullptr;
    return song->GetTrack(Track());
}

TTrackEvent *TPianoRoll::FocusedNoteEvent() const
{
    if (FDragMode != dmNone)
        return FDragNote.NoteOnEvent;
    return FFocusedNote == -1 ? nullptr : FNoteRects[size_t(FFocusedNote)].NoteOnEvent;
}

void TPianoRoll::DraggedNote(const QPoint &point, bool snap, int &note, int32_t &startPos, int32_t &endPos) const
{
    // The pointer's way in ticks, at pixel resolution; the untouched ends
    // keep their exact ticks.
    const int32_t delta = XToTick(point.x()) - XToTick(FDownPoint.x());
    const auto place = [&](int32_t tick) { return snap ? SnapTick(tick) : tick; };
    note = FDragPitch;
    startPos = FDragOn;
    endPos = FDragOff;
    switch (FDragMode) {
    case dmMove:
        note = YToNote(FDragNote.Bottom + point.y() - FDownPoint.y());
        startPos = std::max<int32_t>(0, place(FDragOn + delta));
        endPos = startPos + (FDragOff - FDragOn);
        break;
    case dmLeftStretch:
        startPos = std::clamp<int32_t>(place(FDragOn + delta), 0, std::max<int32_t>(0, FDragOff - 1));
        break;
    case dmRightStretch:
        endPos = std::max<int32_t>(place(FDragOff + delta), FDragOn + 1);
        break;
    case dmNone:
        break;
    }
}

void TPianoRoll::CalculateBarMap()
{
    TCustomBarControl::CalculateBarMap();
    BuildNoteRects();
    BuildMarks();
}

namespace {

// "3/4" for a time-signature event, empty for others.
QString SignatureOf(const TMidiTrackStream &track, const TTrackEvent &event)
{
    if (event.Data.Status != Midi::Meta || event.DataLength < 3)
        return {};
    const uint8_t *block = track.BlockData(event.Data.DataBlock);
    if (!block || block[0] != Midi::MetaTimeSignature || block[2] > 30)
        return {};
    return QStringLiteral("%1/%2").arg(block[1]).arg(1 << block[2]);
}

} // namespace

void TPianoRoll::BuildMarks()
{
    FMarkCount = 0;
    TMidiData *song = MidiData();
    if (!song || song->TrackCount() == 0)
        return;
    const TMidiTrackStream &track = *song->GetTrack(0);
    int index = track.FindEvent(ViewPosition().Position(), false);
    if (index < 0)
        return;
    const int32_t scanEnd = ScanEndTick();
    for (; index < track.EventCount(); ++index) {
        const TTrackEvent *event = track.GetEvent(index);
        if (event->Time > scanEnd)
            break;
        QString text = SignatureOf(track, *event);
        if (text.isEmpty()) {
            const int tempo = TempoOf(track, *event);
            if (tempo <= 0)
                continue;
            text = QStringLiteral("%1 bpm").arg(TempoToBpm(tempo / 1000, DenominatorAt(event->Time)));
        }
        const int x = TickToX(event->Time);
        // Marks at one tick share one place.
        if (FMarkCount > 0 && FMarks[size_t(FMarkCount - 1)].X == x) {
            FMarks[size_t(FMarkCount - 1)].Text += QLatin1Char(' ') + text;
            continue;
        }
        if (FMarkCount >= int(FMarks.size()))
            break;
        FMarks[size_t(FMarkCount++)] = {x, text};
    }
}

QColor TPianoRoll::VelocityColor(int velocity)
{
    // Soft notes cool blue, loud ones warm red, through green and yellow.
    static const std::array<QColor, 128> colors = [] {
        std::array<QColor, 128> table;
        for (int v = 0; v < 128; ++v)
            table[size_t(v)] = QColor::fromHsv(220 - v * 220 / 127, 170, 235).toRgb();
        return table;
    }();
    return colors[size_t(std::clamp(velocity, 0, 127))];
}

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
        TTrackEvent *noteOn = track->Partner(event);
        if (!noteOn)
            continue;
        TNoteRect &rect = FNoteRects[size_t(FNoteRectCount++)];
        rect.Left = TickToX(noteOn->Time);
        rect.Right = TickToX(event->Time);
        rect.Bottom = NoteBottom(event->Data.Data1);
        rect.NoteOnEvent = noteOn;
        rect.Selected = SelStart() <= noteOn->Time && noteOn->Time < SelEnd();
    }
}

void TPianoRoll::DisplayBarMap(QPainter &painter)
{
    TCustomBarControl::DisplayBarMap(painter);
    const int right = ViewRect().width();
    const int rulerTop = RulerTop();
    if (rulerTop <= 0)
        return;
    const int h = FWhiteNoteHeight / 2;
    painter.save();
    painter.setClipRect(QRect(0, 0, right, rulerTop));
    // The rows of the black keys shaded, as on the keyboard beside.
    const int top = std::clamp(YToNote(0) + 1, 0, 127);
    const int bottom = std::clamp(YToNote(rulerTop - 1), 0, 127);
    const QColor blackRow(232, 232, 236);
    for (int note = bottom; note <= top; ++note) {
        const int step = note % 12;
        if (step == 1 || step == 3 || step == 6 || step == 8 || step == 10)
            painter.fillRect(QRect(0, NoteBottom(note) - h, right, h), blackRow);
    }
    // A light line at every grid line, a darker one at every beat, black
    // at every bar.
    const int ppqn = MidiData() ? MidiData()->PPQN() : 0;
    const int divisions = GridLinesPerWhole(Grid());
    for (int i = 0; i < BarCount(); ++i) {
        const TBarMapEntry &bar = BarMapEntry(i);
        const int barRight = i + 1 < BarCount() ? BarMapEntry(i + 1).Left : bar.Left + bar.BeatWidth * bar.BeatsPerBar;
        if (divisions > 0 && ppqn > 0) {
            const int64_t whole = int64_t(ppqn) * 4;
            // Lines closer than 4 pixels would only grey the background.
            if (int64_t(QNWidth()) * 4 / divisions >= 4) {
                painter.setPen(QPen(QColor(222, 222, 222), 0));
                for (int k = 1;; ++k) {
                    const int x = TickToX(int32_t(bar.StartTick + k * whole / divisions));
                    if (x >= barRight || x >= right)
                        break;
                    painter.drawLine(x, 0, x, rulerTop - 1);
                }
            }
        }
        painter.setPen(QPen(QColor(170, 170, 170), 0));
        for (int k = 1; k < bar.BeatsPerBar; ++k) {
            const int x = bar.Left + k * bar.BeatWidth;
            if (x >= right)
                break;
            painter.drawLine(x, 0, x, rulerTop - 1);
        }
        if (i > 0) {
            painter.setPen(QPen(Qt::black, 0));
            painter.drawLine(bar.Left, 0, bar.Left, rulerTop - 1);
        }
    }
    // Dotted octave lines on the bottom edges of the C rows, each C row
    // named as the event list names it.
    painter.setPen(QPen(Qt::black, 0, Qt::DotLine));
    for (int y = rulerTop - 7 * FWhiteNoteHeight; y > 0; y -= 7 * FWhiteNoteHeight)
        painter.drawLine(0, y, right - 1, y);
    painter.setPen(QPen(QColor(90, 90, 90), 0));
    painter.setFont(font());
    for (int note = bottom - bottom % 12; note <= top; note += 12)
        painter.drawText(QPoint(2, NoteBottom(note) - 1), QString::fromStdString(NoteName(note)));
    // Above note 127 there are no rows.
    const int edge = std::min(TopRowEdge(), rulerTop);
    if (edge > 0)
        painter.fillRect(QRect(0, 0, right, edge), palette().color(QPalette::Window));
    painter.restore();
}

void TPianoRoll::DisplayBarMapContents(QPainter &painter)
{
    const int h = FWhiteNoteHeight / 2;
    painter.save();
    painter.setClipRect(QRect(0, 0, ViewRect().width(), std::max(0, RulerTop())));
    const bool moved = FDragMode != dmNone && FDragStarted;
    const QPen selectedPen(Qt::black, 0);
    for (int i = 0; i < FNoteRectCount; ++i) {
        const TNoteRect &rect = FNoteRects[size_t(i)];
        const bool dragged = FDragMode != dmNone && rect.NoteOnEvent == FDragNote.NoteOnEvent;
        // The dragged note shows as an outline only until the first move,
        // then only the drag outline shows where it goes.
        if (dragged && moved)
            continue;
        const QColor fill = VelocityColor(rect.NoteOnEvent->Data.Data2);
        const QRect box(rect.Left, rect.Bottom - h, std::max(1, rect.Right - rect.Left), std::max(1, h));
        if (dragged) {
            painter.setPen(QPen(Qt::black, 0));
            painter.setBrush(Color());
            painter.drawRect(box.adjusted(0, 0, -1, -1));
        } else {
            // A selected note is outlined in black, the others in a darker
            // shade of their own colour.
            painter.setPen(rect.Selected ? selectedPen : QPen(fill.darker(160), 0));
            painter.setBrush(fill);
            painter.drawRect(box.adjusted(0, 0, -1, -1));
        }
    }
    if (moved) {
        int note = 0;
        int32_t start = 0, end = 0;
        DraggedNote(FLastPoint, SnapsNow(), note, start, end);
        // A note dropped beyond the MIDI range lands on its nearest row.
        const int x1 = TickToX(start), x2 = TickToX(end), y = NoteBottom(std::clamp(note, 0, 127));
        // An inverting outline stays visible over notes, lines and background.
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.setPen(QPen(Qt::white, 0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(x1, y - h, std::max(0, x2 - x1 - 1), std::max(0, h - 1));
    }
    painter.restore();
    DrawMarks(painter);
}

void TPianoRoll::DrawMarks(QPainter &painter)
{
    if (FMarkCount == 0)
        return;
    const int right = ViewRect().width();
    painter.save();
    painter.setClipRect(QRect(0, 0, right, std::max(0, std::min(RulerTop(), MarkStripHeight))));
    painter.fillRect(QRect(0, 0, right, MarkStripHeight), QColor(250, 244, 214));
    painter.setPen(QPen(QColor(150, 140, 100), 0));
    painter.drawLine(0, MarkStripHeight - 1, right - 1, MarkStripHeight - 1);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int baseline = (MarkStripHeight + metrics.ascent() - metrics.descent()) / 2;
    for (int i = 0; i < FMarkCount; ++i) {
        const TMark &mark = FMarks[size_t(i)];
        painter.setPen(QPen(QColor(120, 60, 0), 0));
        painter.drawLine(mark.X, 0, mark.X, MarkStripHeight - 1);
        painter.setPen(QPen(Qt::black, 0));
        painter.drawText(QPoint(mark.X + 2, baseline), mark.Text);
    }
    painter.restore();
}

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
    if (!FSavedCursor)
        FSavedCursor = cursor();
    const int previous = FFocusedNote;
    FFocusedNote = -1;
    const int h = FWhiteNoteHeight / 2;
    for (int i = 0; i < FNoteRectCount; ++i) {
        const TNoteRect &rect = FNoteRects[size_t(i)];
        if (rect.Left <= point.x() && point.x() < rect.Right && rect.Bottom - h <= point.y() && point.y() < rect.Bottom) {
            FFocusedNote = i;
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
    if (FFocusedNote != previous && OnFocus)
        OnFocus(this);
}

void TPianoRoll::Drag(const QPoint &point)
{
    if (point == FLastPoint)
        return;
    FLastPoint = point;
    // A hand that trembles while clicking does not move the note.
    if (!FDragStarted) {
        if ((point - FDownPoint).manhattanLength() < QApplication::startDragDistance())
            return;
        FDragStarted = true;
    }
    update();
    if (OnNoteMoving) {
        int note = 0;
        int32_t startPos = 0, endPos = 0;
        DraggedNote(point, SnapsNow(), note, startPos, endPos);
        OnNoteMoving(this, note, startPos, endPos);
    }
}

void TPianoRoll::LeftButtonDown(const QPoint &point)
{
    // The press decides by the note under it, even when no move reached
    // the roll at that point first.
    if (point != FHoverPoint)
        Hover(point);
    TMidiTrackStream *track = ShownTrack();
    const TTrackEvent *noteOff =
        FFocusedNote == -1 || !track ? nullptr : track->Partner(FNoteRects[size_t(FFocusedNote)].NoteOnEvent);
    if (!noteOff) {
        TCustomBarControl::LeftButtonDown(point);
        return;
    }
    FDownPoint = FLastPoint = point;
    FDragNote = FNoteRects[size_t(FFocusedNote)];
    FDragPitch = FDragNote.NoteOnEvent->Data.Data1;
    FDragOn = FDragNote.NoteOnEvent->Time;
    FDragOff = noteOff->Time;
    FDragStarted = false;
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

void TPianoRoll::LeftButtonUp(const QPoint &point)
{
    if (FDragMode == dmNone) {
        TCustomBarControl::LeftButtonUp(point);
        return;
    }
    if (OnNoteMoved && FDragStarted) {
        int note = 0;
        int32_t startPos = 0, endPos = 0;
        DraggedNote(FLastPoint, SnapsNow(), note, startPos, endPos);
        FEndingDrag = true;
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
    FDragStarted = false;
    update();
}
