// SPDX-License-Identifier: GPL-3.0-or-later
// The event list: a view window that shows every event of one track as a
// row of the event grid, under a header whose sections size the grid's
// columns. It follows the play position while Synchronize is on (the row
// of the last event at or before the position is selected), lets the user
// choose the track through the Select Track dialog and opens the Event
// Properties dialog on the selected event.
//
// The transport keys pressed here reach the main window, as in every other
// view window.
// User-interface thread only.
#pragma once

#include "windows/fmQuarvel.h"

#include <array>
#include <cstdint>

class QHeaderView;
class QMenu;
class QAction;
class QStandardItemModel;
class TMidiGrid;
class TMidiTrackStream;

class TEventListForm : public TQuarvelForm
{
    Q_OBJECT

public:
    // Relative widths of the six sections (they add up to 95).
    static constexpr std::array<int, 6> ColumnWeights{12, 13, 10, 30, 20, 10};

    explicit TEventListForm(QWidget *parent = nullptr);

    void UpdateView(bool positionOnly) override;
    // Selects the row of the last event at or before tick t (the first row
    // when every event lies after it).
    void SyncToPosition(int32_t t);

    // The track shown, when the song has it.
    TMidiTrackStream *EventTrack() const;

    TMidiGrid *MidiGrid1() const { return FMidiGrid1; }
    QHeaderView *HeaderControl1() const { return FHeaderControl1; }
    QMenu *PopupMenu1() const { return FPopupMenu1; }
    QAction *poSelectTrack() const { return FpoSelectTrack; }
    QAction *poInsert() const { return FpoInsert; }
    QAction *poEdit() const { return FpoEdit; }
    QAction *poDelete() const { return FpoDelete; }

    // The commands of the pop-up menu and the grid.
    void poSelectTrackClick();
    void poEditClick();
    // The events of the selected rows leave the track, a note's other half
    // with it; the end of track stays.
    void poDeleteClick();
    // Event Properties for a new event at the selected row's tick (the
    // track's start without one); OK inserts it and selects its row.
    void poInsertClick();
    void MidiGrid1DblClick();

protected:
    void FormShow() override;
    void FormResize() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void SizeSections();
    void FitColumns();
    void HeaderControl1SectionResize(int section);
    void ShowTrack(int track);
    void EditEvent();

    QHeaderView *FHeaderControl1;
    QStandardItemModel *FHeaderModel;
    TMidiGrid *FMidiGrid1;
    QMenu *FPopupMenu1;
    QAction *FpoSelectTrack, *FpoInsert, *FpoEdit, *FpoDelete;
    bool FSizing = false;
};
