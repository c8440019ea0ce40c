// SPDX-License-Identifier: GPL-3.0-or-later
// The event grid: every stored event of one track of the song as a row of
// six text cells (position as bar-beat-tick, time, channel, description,
// Data 1, Data 2), decoded from the event when the cell is painted.
//
// The grid keeps no rows of its own: a row is an index into the track, and
// only the rows that are visible are decoded and painted, so a track of
// 100,000 events costs no more than one of ten. Rows are selected whole; a
// drag or Shift with the arrow keys selects a range. The vertical scroll bar
// moves by rows and tracks its thumb; there is no horizontal scroll bar.
//
// User-interface thread only. The song is referenced, not owned.
#pragma once

#include "engine/cmpMidiPosition.h"

#include <QAbstractScrollArea>
#include <QMenu>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>

class TMidiData;
class TMidiTrackStream;
struct TTrackEvent;

// Names of the 128 controllers, indexed by controller number; the empty
// text for an unnamed one. Each at most 20 characters.
extern const std::array<const char *, 128> ControllerNames;

// The name of a meta event type as the event list shows it ("Tempo
// change", "Misc text" for 0x08 to 0x0F, "20 Unknown" for an unknown 0x20).
QString MetaTypeName(uint8_t type);

class TMidiGrid : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int ColCount = 6;
    static constexpr int InitialRowCount = 100;

    explicit TMidiGrid(QWidget *parent = nullptr);
    ~TMidiGrid() override;

    // The song shown; setting another one shows its track 0.
    TMidiData *MidiData() const { return FMidiData; }
    void SetMidiData(TMidiData *song);
    // The track shown. Setting it (even to the same number) sizes the rows to
    // the track's event count (100 when the song has no such track), goes to
    // the top and repaints at once.
    int Track() const { return FTrack; }
    void SetTrack(int track);
    // The track shown, when the song is active and has it; else nullptr.
    TMidiTrackStream *EventTrack() const;

    // Rows; never fewer than one.
    int RowCount() const { return FRowCount; }
    void SetRowCount(int rows);
    // Height of every row in pixels, without the grid line (default 24).
    int DefaultRowHeight() const { return FDefaultRowHeight; }
    void SetDefaultRowHeight(int height);
    // Width of the grid lines between cells in pixels (default 1).
    int GridLineWidth() const { return FGridLineWidth; }
    // Column widths in pixels, without the grid line (default 64 each).
    int ColWidth(int col) const { return FColWidths.at(size_t(col)); }
    void SetColWidth(int col, int width);

    // The first visible row.
    int TopRow() const { return FTopRow; }
    void SetTopRow(int row);
    // Rows that fit the view completely (at least one).
    int VisibleRowCount() const;
    // The selected row (the row of the cursor); setting it selects that one
    // row and scrolls it into view.
    int Row() const { return FRow; }
    void SetRow(int row);
    // The selected range of rows, Selection top to bottom inclusive.
    int SelectionTop() const { return std::min(FRow, FAnchor); }
    int SelectionBottom() const { return std::max(FRow, FAnchor); }

    // The menu shown on a right click; not owned.
    void SetPopupMenu(QMenu *menu) { FPopupMenu = menu; }
    QMenu *PopupMenu() const { return FPopupMenu; }

    // Text of a cell (column 0 to 5, any row), decoded from the event as it
    // is painted; empty for a row without an event.
    QString CellText(int col, int row);
    // The cell's rectangle in viewport coordinates (the row may be out of view).
    QRect CellRect(int col, int row) const;
    // The row under a viewport y coordinate, or -1 below the last row.
    int RowAt(int y) const;

signals:
    void DblClick();
    // The selected row changed (user or program).
    void RowChanged(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QString DecodeCell(int col, const TTrackEvent &event, const TMidiTrackStream &track);
    void MoveCursor(int row, bool extend);
    void UpdateScrollBar();
    int RowPitch() const { return FDefaultRowHeight + FGridLineWidth; }

    TMidiData *FMidiData = nullptr;
    int FTrack = 0;
    // Turns an event's tick into bar, beat, tick and milliseconds.
    TMidiPosition FPosition;
    int FRowCount = InitialRowCount;
    int FDefaultRowHeight = 24;
    int FGridLineWidth = 1;
    std::array<int, ColCount> FColWidths;
    int FTopRow = 0;
    int FRow = 0;
    int FAnchor = 0;
    bool FSettingScrollBar = false;
    QPointer<QMenu> FPopupMenu;
};
