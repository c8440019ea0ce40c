// SPDX-License-Identifier: GPL-3.0-or-later
// The track sheet: the overview of the song, a child window of the main
// window with one row for every track number from 1 to 255 (track 0, the
// song's "Control" track, is not listed), showing each track's title, patch
// name, channel, bank, program, number of events and mute state.
//
// Clicking a row makes its track the current track; double-clicking opens
// the track's properties; the context menu opens the views of the current
// track, switches step-mode recording and mutes the track. There is at most
// one track sheet; the program-wide Tracksheet points to it while it exists.
// It does not follow the play position: the main window repaints it after
// every change of the song (SongChanged) and selects the row of the current
// track (UpdateMenus).
//
// User-interface thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QMdiSubWindow>

#include <array>
#include <functional>

class QHeaderView;
class QMenu;
class QStandardItemModel;
class TKeyPreview;

// The grid of the track sheet: a fixed number of rows of text cells with
// grid lines, a current row drawn selected across the whole row, and a
// vertical scroll bar that scrolls whole rows. It computes no texts itself:
// it asks for the texts of the cells it paints, and paints only the rows
// that are visible.
class TTrackGrid : public QAbstractScrollArea
{
    Q_OBJECT

public:
    static constexpr int RowCount = 255;
    static constexpr int ColumnCount = 8;
    static constexpr int GridLineWidth = 1;
    // Text of the cell in column, row (both from 0).
    using TCellText = std::function<QString(int column, int row)>;

    explicit TTrackGrid(QWidget *parent = nullptr);

    void SetCellText(TCellText cellText) { FCellText = std::move(cellText); }

    // The current row, 0..RowCount-1. Setting it scrolls it into view and
    // does not report a click.
    int Row() const { return FRow; }
    void SetRow(int row);

    // Cell widths in pixels, without the grid line to their right.
    int ColumnWidth(int column) const { return FColumnWidths[size_t(column)]; }
    void SetColumnWidth(int column, int width);
    // Height of a cell in pixels, without the grid line below it: 16, or
    // more when the font needs it.
    int RowHeight() const { return FRowHeight; }
    // The first row shown at the top.
    int TopRow() const;
    // Rectangle of a cell in the viewport's coordinates (it may lie outside
    // the viewport).
    QRect CellRect(int column, int row) const;
    // The row under a viewport y coordinate, -1 below the last row.
    int RowAt(int y) const;

signals:
    // The user clicked a row (with either button) or moved the current row
    // with the keys.
    void Clicked();
    void DoubleClicked();
    // The viewport changed size (its width is the width the columns share).
    void ViewportResized();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    int RowPitch() const { return FRowHeight + GridLineWidth; }
    int VisibleRows() const;
    void UpdateScrollBar();
    void UpdateRowHeight();
    void ScrollToRow(int row);
    void UpdateRow(int row);

    TCellText FCellText;
    std::array<int, ColumnCount> FColumnWidths{};
    int FRow = 0;
    int FRowHeight = 16;
};

class TTracksheetForm : public QMdiSubWindow
{
    Q_OBJECT

public:
    static constexpr int DesignWidth = 436;
    static constexpr int DesignHeight = 309;
    static constexpr int HeaderHeight = 21;
    // The share of the width each column gets, in the order of the columns.
    static constexpr std::array<int, TTrackGrid::ColumnCount> Weights{1, 4, 4, 2, 2, 2, 2, 1};
    static constexpr int WeightSum = 18;

    explicit TTracksheetForm(QWidget *parent = nullptr);
    ~TTracksheetForm() override;

    // The grid's current row := track - 1, then UpdatePopupItems. Numbers
    // outside 1..255 leave the row as it is.
    void SelectRow(int track);
    // Repaints the grid.
    void RefreshGrid();
    // Header sections 0 to 6 take their weight's share of the grid's width,
    // then FitLastColumn.
    void LayoutColumns();
    // The last section takes the rest of the width; the grid's columns
    // follow the sections (each one pixel narrower, for the grid line).
    void FitLastColumn();
    // "&Event List" and "&Note Editor" are enabled on every row (a row
    // without a track gets one when a view opens on it); "&Tempo Map" and
    // "&Mute" exactly when the song has the track of the grid's current row.
    void UpdatePopupItems();
    // The text shown in a cell (row r stands for track r + 1).
    QString CellText(int column, int row) const;

    // The user has set a new width for section: the sections to its right
    // share what remains in their fixed proportions.
    void HeaderControl1SectionResize(int section);
    void dgTracksClick();
    // Double click and "&Properties": the current track's properties.
    void dgTracksDblClick();
    // The context menu is about to open: its check marks follow the main
    // window's step mode and the current track's mute state.
    void PopupMenu1Popup();
    void Mute1Click();

    QHeaderView *HeaderControl1;
    TTrackGrid *dgTracks;
    QMenu *PopupMenu1;
    QAction *poEventList, *poNoteEditor, *poTempoMap, *ControllerMap1, *StepModeRecord1, *poProperties, *Mute1;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void CreatePopupMenu();
    void FormShow();
    int ClientWidth() const;
    // Width at creation: the design width, or wider where the font needs it.
    int StartingWidth() const;

    QStandardItemModel *FHeaderModel;
    TKeyPreview *FKeyPreview;
    bool FShown = false;
    // Set while the sections are sized by the program, so that only the
    // user's dragging counts as a section resize.
    bool FLayingOut = false;
};
