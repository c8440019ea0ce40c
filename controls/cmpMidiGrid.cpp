// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/cmpMidiGrid.h"

#include "model/cmpMidiData.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cstring>
#include <exception>

// Shows one track's events as a scrolling grid and turns each stored event into cell text at the
// moment it is painted. paintEvent asks CellText for each cell of the rows it draws; CellText sets
// FPosition to the event's time, then DecodeCell builds the text for the column. Keyboard, mouse
// and SetRow all end in MoveCursor, which keeps FRow, FAnchor and the top row consistent. FTopRow
// and the scroll bar's value are two copies of one number, and FSettingScrollBar stops a change
// made by the grid itself from coming back as a user's scroll.
const std::array<const char *, 128> ControllerNames = [] {
    std::array<const char *, 128> names;
    // Every entry gets a valid empty string first, so a lookup of an unnamed number never yields a
    // null pointer.
    names.fill("");
    names[1] = "Mod. Wheel";
    names[2] = "Breath Controller";
    names[4] = "Foot Control";
    names[5] = "Portamento Time";
    names[6] = "Data Entry Slider";
    names[7] = "Volume";
    names[8] = "Balance";
    names[10] = "Pan";
    names[11] = "Expression";
    names[64] = "Sustain";
    names[65] = "Portamento";
    names[66] = "Sostenuto";
    names[67] = "Soft Pedal";
    names[68] = "General 4";
    names[69] = "Hold 2";
    names[80] = "General 5";
    names[81] = "General 6";
    names[82] = "General 7";
    names[83] = "General 8";
    names[92] = "Tremolo Depth";
    names[93] = "Chorus Depth";
    names[94] = "Detune";
    names[95] = "Phaser Depth";
    names[96] = "Data Entry +1";
    names[97] = "Data Entry -1";
    names[98] = "Non reg lsb";
    names[99] = "Non reg msb";
    names[100] = "Reg lsb";
    names[101] = "Reg msb";
    names[121] = "Reset Controllers";
    names[122] = "Local Mode";
    names[123] = "All Notes Off";
    names[124] = "Omni Mode Off";
    names[125] = "Omni Mode On";
    names[126] = "Mono Mode On";
    return names;
}();

QString MetaTypeName(uint8_t type)
{
    switch (type) {
    case 0x00: return QStringLiteral("Sequence number");
    case 0x01: return QStringLiteral("Text event");
    case 0x02: return QStringLiteral("Copyright notice");
    case 0x03: return QStringLiteral("Track name");
    case 0x04: return QStringLiteral("Instrument name");
    case 0x05: return QStringLiteral("Lyric");
    case 0x06: return QStringLiteral("Marker");
    case 0x07: return QStringLiteral("Cue point");
    case 0x21: return QStringLiteral("Start of track");
    case 0x2F: return QStringLiteral("End of track");
    case 0x51: return QStringLiteral("Tempo change");
    case 0x54: return QStringLiteral("SMPTE");
    case 0x58: return QStringLiteral("Time signature");
    case 0x59: return QStringLiteral("Key signature");
    case 0x7F: return QStringLiteral("Sequencer specific");
    default: break;
    }
    if (type >= 0x08 && type <= 0x0F)
        return QStringLiteral("Misc text");
    // The number is formatted and put in upper case before it is inserted, so the word after it
    // keeps its own case: 0x4B gives "4B Unknown".
    return QStringLiteral("%1 Unknown").arg(QStringLiteral("%1").arg(type, 2, 16, QLatin1Char('0')).toUpper());
}

namespace {

QString HexByte(uint8_t b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

// Channel messages are matched on the high four bits, so 0x93 is found as 0x90, a note on for
// channel 4. Statuses from 0xF0 up carry no channel and fall through to the second switch, which
// compares the whole byte. A byte below 0x80 is no status at all.
QString DescriptionOf(const TEventData &d)
{
    const uint8_t s = d.Status;
    if (s < 0x80)
        return QStringLiteral("???");
    switch (s & 0xF0) {
    case Midi::NoteOff: return QStringLiteral("Note Off");
    // A note on with velocity 0 means note off in MIDI, so it is listed as one.
    case Midi::NoteOn: return d.Data2 == 0 ? QStringLiteral("Note Off") : QStringLiteral("Note On");
    case Midi::KeyPressure: return QStringLiteral("Key Aftertouch");
    case Midi::Controller: return QStringLiteral("Controller");
    case Midi::ProgramChange: return QStringLiteral("Program change");
    case Midi::ChannelPressure: return QStringLiteral("Channel Aftertouch");
    case Midi::PitchBend: return QStringLiteral("Pitch bend");
    default: break;
    }
    switch (s) {
    case Midi::Sysex: return QStringLiteral("Sysex");
    case Midi::SysexContinuation: return QStringLiteral("Sysex continuation");
    case Midi::Meta: return QStringLiteral("Meta event");
    default: return QStringLiteral("Unknown sysex type");
    }
}

// Text stored in a file: UTF-8 where it is valid, else one byte a character.
QString TextOf(const uint8_t *bytes, int length)
{
    const auto *chars = reinterpret_cast<const char *>(bytes);
    // The text ends at the first zero byte or at length, whichever comes first; the stored bytes
    // need no terminator.
    const int n = int(strnlen(chars, size_t(length)));
    QString text = QString::fromUtf8(chars, n);
    // Decoding puts the replacement character where bytes are not valid UTF-8. The bytes 63 61 66
    // E9 fail that way and are read again as Latin-1, giving "café".
    if (text.contains(QChar::ReplacementCharacter))
        text = QString::fromLatin1(chars, n);
    return text;
}

// The first bytes of a system-exclusive block in hex, "..." when there are more.
QString SysexBytes(const uint8_t *block, int length)
{
    constexpr int Shown = 8;
    QStringList bytes;
    for (int i = 0; i < length && i < Shown; ++i)
        bytes.append(HexByte(block[i]));
    QString text = bytes.join(QLatin1Char(' '));
    // Exactly 8 bytes show without dots; a ninth adds them.
    if (length > Shown)
        text += QStringLiteral(" ...");
    return text;
}

} // namespace

TMidiGrid::TMidiGrid(QWidget *parent) : QAbstractScrollArea(parent)
{
    // The array has no initializer in the class, so the widths are undefined until this fill.
    FColWidths.fill(64);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::StyledPanel); // the single border
    setFocusPolicy(Qt::StrongFocus);
    setBackgroundRole(QPalette::Base);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setTracking(true);
    // The bar counts rows, not pixels, so one step is one row.
    verticalScrollBar()->setSingleStep(1);
    UpdateScrollBar();
}

TMidiGrid::~TMidiGrid() = default;

// Setting the song already shown does nothing, so the track and scroll position stay. For a new
// one FPosition must get the song before SetTrack, because SetTrack repaints at once and the cells
// read FPosition.
void TMidiGrid::SetMidiData(TMidiData *song)
{
    if (song == FMidiData)
        return;
    FMidiData = song;
    FPosition.SetMidiData(song);
    SetTrack(0);
}

// Gives nullptr for no song, an inactive song or a track number out of range, and CellText then
// returns empty text. The number is checked here at each use because SetTrack stores whatever it
// is given.
TMidiTrackStream *TMidiGrid::EventTrack() const
{
    if (!FMidiData || !FMidiData->Active() || FTrack < 0 || FTrack >= FMidiData->TrackCount())
        return nullptr;
    return FMidiData->GetTrack(FTrack);
}

void TMidiGrid::SetTrack(int track)
{
    FTrack = track;
    int rows = InitialRowCount;
    if (FMidiData && track >= 0 && track < FMidiData->TrackCount() && FMidiData->GetTrack(track))
        rows = FMidiData->GetTrack(track)->EventCount();
    SetRowCount(rows);
    SetTopRow(0);
    // Painting happens before this returns. It is also needed when neither row count nor top row
    // changed, since the track's events may have.
    viewport()->repaint();
}

void TMidiGrid::SetRowCount(int rows)
{
    // At least one row must exist, because MoveCursor clamps to 0 through FRowCount - 1 and that
    // range may not be empty.
    FRowCount = std::max(rows, 1);
    // Cursor and anchor are pulled in separately: with the cursor on 80 and the anchor on 90, a
    // change to 50 rows puts both on 49.
    if (FRow >= FRowCount)
        FRow = FRowCount - 1;
    if (FAnchor >= FRowCount)
        FAnchor = FRowCount - 1;
    UpdateScrollBar();
    viewport()->update();
}

void TMidiGrid::SetDefaultRowHeight(int height)
{
    if (height < 1 || height == FDefaultRowHeight)
        return;
    FDefaultRowHeight = height;
    // A new height changes how many rows fit, and with it the scroll range and page step.
    UpdateScrollBar();
    viewport()->update();
}

void TMidiGrid::SetColWidth(int col, int width)
{
    if (col < 0 || col >= ColCount)
        return;
    // A negative width becomes 0, which hides the column's text but still leaves its grid line.
    width = std::max(width, 0);
    if (FColWidths[size_t(col)] == width)
        return;
    FColWidths[size_t(col)] = width;
    viewport()->update();
}

int TMidiGrid::VisibleRowCount() const
{
    // Only whole rows count: a viewport 240 pixels high with a pitch of 25 holds 9. The minimum of
    // 1 keeps the page keys moving in a view lower than one row.
    return std::max(1, viewport()->height() / RowPitch());
}

void TMidiGrid::SetTopRow(int row)
{
    // The last row may not rise above the bottom of the view: 100 rows with 9 visible give a
    // highest top row of 91. When all rows fit, the top row is 0.
    row = std::clamp(row, 0, std::max(0, FRowCount - VisibleRowCount()));
    if (row == FTopRow && verticalScrollBar()->value() == row)
        return;
    FTopRow = row;
    // setValue calls scrollContentsBy before it returns; the flag makes that call do nothing, as
    // FTopRow is already set.
    FSettingScrollBar = true;
    verticalScrollBar()->setValue(row);
    FSettingScrollBar = false;
    viewport()->update();
}

void TMidiGrid::SetRow(int row)
{
    MoveCursor(row, false);
}

// Moves the cursor to the nearest existing row, so callers may pass rows out of range. With extend
// the anchor stays and the selection spans both: anchor 5 and cursor 8 select rows 5 to 8. Without
// it the anchor follows and one row remains selected.
void TMidiGrid::MoveCursor(int row, bool extend)
{
    row = std::clamp(row, 0, FRowCount - 1);
    // The old range has to be read before FRow and FAnchor change, as both functions compute from
    // them.
    const int oldTop = SelectionTop(), oldBottom = SelectionBottom();
    const bool moved = row != FRow;
    FRow = row;
    if (!extend)
        FAnchor = row;
    // Scrolls only as far as needed. Going down, the row becomes the last whole one: row 20 with 9
    // visible gives top row 12.
    if (row < FTopRow)
        SetTopRow(row);
    else if (row >= FTopRow + VisibleRowCount())
        SetTopRow(row - VisibleRowCount() + 1);
    if (oldTop != SelectionTop() || oldBottom != SelectionBottom() || moved)
        viewport()->update();
    // Sent last, when cursor, anchor and top row already agree, so a receiver can query the grid.
    // A change of the anchor alone sends nothing.
    if (moved)
        emit RowChanged(row);
}

// col must be 0 to 5. With the default widths column 2 starts at 2 * (64 + 1) = 130. A row above
// the top row gets a negative y.
QRect TMidiGrid::CellRect(int col, int row) const
{
    int left = 0;
    for (int c = 0; c < col; ++c)
        left += FColWidths[size_t(c)] + FGridLineWidth;
    return QRect(left, (row - FTopRow) * RowPitch(), FColWidths[size_t(col)], FDefaultRowHeight);
}

int TMidiGrid::RowAt(int y) const
{
    // Above the viewport the answer is the row before the top one, so a drag past the upper edge
    // scrolls up a row with each mouse move.
    if (y < 0)
        return FTopRow > 0 ? FTopRow - 1 : 0;
    // Dividing by the pitch counts a grid line with the row above it: at a pitch of 25, y 24 is
    // still the top row and y 25 the next.
    const int row = FTopRow + y / RowPitch();
    return row < FRowCount ? row : -1;
}

QString TMidiGrid::CellText(int col, int row)
{
    TMidiTrackStream *track = EventTrack();
    if (!track || row < 0 || row >= track->EventCount())
        return {};
    const TTrackEvent *event = track->GetEvent(row);
    // Must come before DecodeCell, which reads bar, beat, time and the time signature's
    // denominator from FPosition. This is why the method is not const.
    FPosition.SetPosition(event->Time);
    return DecodeCell(col, *event, *track);
}

QString TMidiGrid::DecodeCell(int col, const TTrackEvent &event, const TMidiTrackStream &track)
{
    const TEventData &d = event.Data;
    const uint8_t *block = Midi::HasDataBlock(d.Status) ? track.BlockData(d.DataBlock) : nullptr;
    // Without a data block the length counts as 0, whatever the event says, so the branches below
    // never read through a null pointer.
    const int length = block ? event.DataLength : 0;
    // A meta block: the type byte, then the data.
    const uint8_t metaType = d.Status == Midi::Meta && length > 0 ? block[0] : 0xFF;
    const uint8_t *meta = length > 0 ? block + 1 : nullptr;
    const int metaLength = length > 0 ? length - 1 : 0;
    switch (col) {
    case 0:
        return QString::asprintf("%d-%02d-%03d", FPosition.Bar() + 1, FPosition.Beat() + 1, FPosition.Tick());
    case 1: {
        const int t = FPosition.Time();
        return QString::asprintf("%02d:%02d:%02d.%02d", t / 3600000, (t / 60000) % 60, (t / 1000) % 60,
                                 (t % 1000) / 10);
    }
    case 2:
        // System and meta events belong to no channel.
        if (d.Status < 0xF0)
            return QString::number((d.Status & 0x0F) + 1);
        return {};
    case 3:
        return DescriptionOf(d);
    case 4:
        switch (d.Status & 0xF0) {
        case Midi::NoteOff:
        case Midi::NoteOn: return QString::fromStdString(NoteName(d.Data1));
        // The mask keeps the index within the table's 128 entries.
        case Midi::Controller: return QString::fromLatin1(ControllerNames[d.Data1 & 0x7F]);
        default: break;
        }
        if (d.Status == Midi::Meta)
            return length > 0 ? MetaTypeName(metaType) : QString();
        if (d.Status == Midi::Sysex || d.Status == Midi::SysexContinuation)
            return SysexBytes(block, length);
        return QString::number(d.Data1);
    case 5:
        if (d.Status == Midi::Sysex || d.Status == Midi::SysexContinuation)
            return length == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(length);
        if (d.Status != Midi::Meta)
            return QString::number(d.Data2);
        if (length == 0)
            return {};
        if (metaType >= 0x01 && metaType <= 0x0F)
            return TextOf(meta, metaLength);
        if (metaType == Midi::MetaTempo) {
            if (metaLength < 3)
                return {};
            // Three bytes, highest first, give microseconds per quarter: 07 A1 20 is 500000,
            // passed on as 500 milliseconds.
            const int us = meta[0] << 16 | meta[1] << 8 | meta[2];
            // Below a millisecond a quarter the beats per minute are beyond
            // counting; the cell stays empty.
            if (us / 1000 == 0)
                return {};
            return QString::number(TempoToBpm(us / 1000, FPosition.DenominatorExponent()));
        }
        if (metaType == Midi::MetaTimeSignature) {
            // The second byte is a power of two, so 6 and 3 read "6/8". An exponent above 30 would
            // overflow the shift of an int.
            if (metaLength < 2 || meta[1] > 30)
                return {};
            return QStringLiteral("%1/%2").arg(meta[0]).arg(1 << meta[1]);
        }
        if (metaType == 0x59) {
            if (metaLength < 2)
                return {};
            // The flat and sharp signs are asked for only if the font has both.
            const bool signs = fontMetrics().inFontUcs4(0x266D) && fontMetrics().inFontUcs4(0x266F);
            // The first byte is signed: 0xFD is -3, three flats.
            return QString::fromStdString(KeySignatureName(int8_t(meta[0]), meta[1] != 0, signs));
        }
        return HexByte(metaType);
    default:
        return QStringLiteral("---");
    }
}

void TMidiGrid::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QPalette &pal = palette();
    const QRect dirty = event->rect();
    painter.fillRect(dirty, pal.color(QPalette::Base));

    const int visible = viewport()->height() / RowPitch() + 1;
    const int last = std::min(FRowCount - 1, FTopRow + visible);
    // RowAt gives -1 when the dirty area starts below the last row; the maximum turns that into
    // the top row.
    const int firstDirty = std::max(FTopRow, RowAt(dirty.top()));
    const int width = viewport()->width();
    const QColor lineColour = pal.color(QPalette::Mid);

    for (int row = firstDirty; row <= last; ++row) {
        const QRect rowRect(0, (row - FTopRow) * RowPitch(), width, FDefaultRowHeight);
        if (rowRect.top() > dirty.bottom())
            break;
        const bool selected = row >= SelectionTop() && row <= SelectionBottom();
        painter.setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
        int left = 0;
        for (int col = 0; col < ColCount && left < width; ++col) {
            const QRect cell(left, rowRect.top(), FColWidths[size_t(col)], FDefaultRowHeight);
            if (selected)
                painter.fillRect(cell, pal.color(QPalette::Highlight));
            QString text;
            // A cell that cannot be decoded keeps what it had so far.
            try {
                text = CellText(col, row);
            } catch (const std::exception &) {
            }
            if (!text.isEmpty()) {
                const QRect textRect = cell.adjusted(2, 1, -1, 0);
                painter.save();
                // Text wider than its column is cut at the cell's edge instead of running into the
                // next one.
                painter.setClipRect(cell);
                painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
                painter.restore();
            }
            left += FColWidths[size_t(col)];
            painter.fillRect(QRect(left, rowRect.top(), FGridLineWidth, RowPitch()), lineColour);
            left += FGridLineWidth;
        }
        // Drawn across the full width, so the row lines continue to the right of the last column.
        painter.fillRect(QRect(0, rowRect.bottom() + 1, width, FGridLineWidth), lineColour);
    }
    if (hasFocus() && FRow >= FTopRow && FRow <= last) {
        QRect focus(0, (FRow - FTopRow) * RowPitch(), width, FDefaultRowHeight);
        painter.setPen(QPen(pal.color(QPalette::HighlightedText), 1, Qt::DotLine));
        // An outline drawn with a one-pixel pen extends one pixel beyond the rectangle's width and
        // height, hence the reduction.
        painter.drawRect(focus.adjusted(0, 0, -1, -1));
    }
}

void TMidiGrid::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBar();
}

void TMidiGrid::UpdateScrollBar()
{
    QScrollBar *bar = verticalScrollBar();
    FSettingScrollBar = true;
    // Shrinking the range can change the bar's value and call scrollContentsBy, which the flag
    // silences. FTopRow then still holds the old row, and the check at the end brings it down to
    // the new maximum.
    bar->setRange(0, std::max(0, FRowCount - VisibleRowCount()));
    bar->setPageStep(VisibleRowCount());
    FSettingScrollBar = false;
    if (FTopRow > bar->maximum())
        SetTopRow(bar->maximum());
}

// Reached when the user moves the bar. The base class is not called and no pixels are shifted; the
// viewport is redrawn from the new top row.
void TMidiGrid::scrollContentsBy(int, int)
{
    if (FSettingScrollBar)
        return;
    FTopRow = verticalScrollBar()->value();
    viewport()->update();
}

void TMidiGrid::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const int row = RowAt(event->position().toPoint().y());
        // A press below the last row leaves the selection alone.
        if (row >= 0)
            MoveCursor(row, event->modifiers() & Qt::ShiftModifier);
        event->accept();
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void TMidiGrid::mouseMoveEvent(QMouseEvent *event)
{
    // Dragging with the left button selects a range of rows.
    if (event->buttons() & Qt::LeftButton) {
        const int row = RowAt(event->position().toPoint().y());
        // Dragging below the last row extends the selection to the end, and MoveCursor scrolls
        // along.
        MoveCursor(row < 0 ? FRowCount - 1 : row, true);
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void TMidiGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const int row = RowAt(event->position().toPoint().y());
        if (row >= 0)
            MoveCursor(row, false);
        // Sent after the cursor has moved, so a receiver finds the clicked row in Row(). A double
        // click below the last row sends it too, with the row unchanged.
        emit DblClick();
        return;
    }
    QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void TMidiGrid::keyPressEvent(QKeyEvent *event)
{
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Up: MoveCursor(FRow - 1, extend); break;
    case Qt::Key_Down: MoveCursor(FRow + 1, extend); break;
    case Qt::Key_PageUp: MoveCursor(FRow - VisibleRowCount(), extend); break;
    case Qt::Key_PageDown: MoveCursor(FRow + VisibleRowCount(), extend); break;
    case Qt::Key_Home: MoveCursor(0, extend); break;
    case Qt::Key_End: MoveCursor(FRowCount - 1, extend); break;
    // Other keys go to the base class, and the return skips the accept below so that it decides
    // about the event.
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
}

void TMidiGrid::contextMenuEvent(QContextMenuEvent *event)
{
    // The pointer becomes null by itself when the menu is deleted elsewhere, and the base class
    // then handles the event.
    if (FPopupMenu)
        FPopupMenu->exec(event->globalPos());
    else
        QAbstractScrollArea::contextMenuEvent(event);
}
