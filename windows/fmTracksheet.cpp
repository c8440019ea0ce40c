// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmTracksheet.h"

#include "engine/cmpTrackOutputs.h"
#include "model/cmpMidiData.h"
#include "windows/fmMainForm.h"
#include "windows/unitApplication.h"
#include "windows/unitKeyPreview.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QShowEvent>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

// ------------------------------------------------------------------ grid

TTrackGrid::TTrackGrid(QWidget *parent) : QAbstractScrollArea(parent)
{
    setObjectName(QStringLiteral("dgTracks"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    // The scroll bar counts rows, not pixels: its value is the number of the top row and one step
    // moves by one row.
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setTracking(true);
    // paintEvent fills the exposed area itself, so no separate background fill is needed.
    viewport()->setAutoFillBackground(false);
    // The row height comes first, because the scroll bar's range depends on how many rows fit.
    UpdateRowHeight();
    UpdateScrollBar();
}

void TTrackGrid::UpdateRowHeight()
{
    // The text sits 2 pixels below the cell's top; a larger desktop font
    // gets taller rows rather than clipped letters.
    FRowHeight = std::max(16, fontMetrics().height() + 3);
}

// Counts whole rows; one cut off at the bottom does not count. With a height of 100 and a pitch of
// 17 this gives 5. At least 1 is returned, so paging still moves in a very low window.
int TTrackGrid::VisibleRows() const
{
    return std::max(1, viewport()->height() / RowPitch());
}

void TTrackGrid::UpdateScrollBar()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(VisibleRows());
    // At the highest value the last row is the last one that fits completely. When all the rows
    // fit, the range is 0 to 0 and the bar is not needed.
    bar->setRange(0, std::max(0, RowCount - VisibleRows()));
}

int TTrackGrid::TopRow() const
{
    return verticalScrollBar()->value();
}

// The result is in viewport coordinates and moves with scrolling; a row above the top row gets a
// negative y. The column must be a valid index, as it is not checked.
QRect TTrackGrid::CellRect(int column, int row) const
{
    int x = 0;
    for (int i = 0; i < column; ++i)
        x += FColumnWidths[size_t(i)] + GridLineWidth;
    return {x, (row - TopRow()) * RowPitch(), FColumnWidths[size_t(column)], FRowHeight};
}

int TTrackGrid::RowAt(int y) const
{
    // Tested before dividing, because integer division rounds towards zero: with a pitch of 17, a
    // y of -5 would give 0 and hit the top row.
    if (y < 0)
        return -1;
    const int row = TopRow() + y / RowPitch();
    return row < RowCount ? row : -1;
}

void TTrackGrid::SetColumnWidth(int column, int width)
{
    // FitLastColumn passes the section's width less the grid line, which is negative for a section
    // of width 0.
    FColumnWidths[size_t(column)] = std::max(0, width);
    viewport()->update();
}

// Moves the marked row without emitting Clicked, so the main window can set the row without a
// selection being reported back. A row outside the grid is ignored. ScrollToRow runs even when the
// row is unchanged, which brings it back into view if it was scrolled away.
void TTrackGrid::SetRow(int row)
{
    if (row < 0 || row >= RowCount)
        return;
    if (row != FRow) {
        UpdateRow(FRow);
        FRow = row;
        UpdateRow(FRow);
    }
    ScrollToRow(row);
}

void TTrackGrid::UpdateRow(int row)
{
    // A whole pitch is repainted, so the line under the row is redrawn with it.
    viewport()->update(QRect(0, (row - TopRow()) * RowPitch(), viewport()->width(), RowPitch()));
}

// Scrolls no further than needed. With 10 visible rows and row 20 below them, the top row becomes
// 11 and row 20 is the last one shown; a row already in view moves nothing.
void TTrackGrid::ScrollToRow(int row)
{
    QScrollBar *bar = verticalScrollBar();
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + VisibleRows())
        bar->setValue(row - VisibleRows() + 1);
}

void TTrackGrid::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, palette().color(QPalette::Base));
    // Until SetCellText has supplied a source, there is just the background.
    if (!FCellText)
        return;

    const int first = std::max(TopRow(), RowAt(area.top()));
    int last = RowAt(area.bottom());
    // RowAt gives -1 when the exposed area reaches below the last row; painting then ends with the
    // last row.
    if (last < 0)
        last = RowCount - 1;
    if (first < 0)
        return;
    const QColor lineColor = palette().color(QPalette::Midlight).darker(115);
    // The current row stays clearly marked while the grid has no focus.
    const QColor selectedBack = palette().color(QPalette::Active, QPalette::Highlight);
    const QColor selectedText = palette().color(QPalette::Active, QPalette::HighlightedText);
    const QColor text = palette().color(QPalette::Text);
    int rowsWidth = 0;
    for (int width : FColumnWidths)
        rowsWidth += width + GridLineWidth;

    for (int row = first; row <= last; ++row) {
        const int top = (row - TopRow()) * RowPitch();
        const bool selected = row == FRow;
        if (selected)
            painter.fillRect(QRect(0, top, rowsWidth - GridLineWidth, FRowHeight), selectedBack);
        painter.setPen(selected ? selectedText : text);
        for (int column = 0; column < ColumnCount; ++column) {
            const QRect cell = CellRect(column, row);
            // Columns outside the exposed area are skipped before their text is fetched.
            if (cell.right() < area.left() || cell.left() > area.right())
                continue;
            const QString cellText = FCellText(column, row);
            if (cellText.isEmpty())
                continue;
            // Drawn 2 pixels in from the left and top, clipped one pixel
            // short of the cell's right edge.
            const QRect clip = cell.adjusted(0, 0, -1, 0);
            painter.setClipRect(clip);
            painter.drawText(clip.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, cellText);
            // The clip is lifted again, or the grid lines below would be cut to the last cell
            // drawn.
            painter.setClipping(false);
        }
        // The pen is set again for each row, because the text above used it with its own colour.
        // The lines go on last, over the marked row's background.
        painter.setPen(lineColor);
        painter.drawLine(0, top + FRowHeight, rowsWidth - 1, top + FRowHeight);
        int x = 0;
        for (int width : FColumnWidths) {
            x += width;
            // Draws the line at the right edge of each column, stepping x in the same way as
            // CellRect so that the lines and the cells agree.
            painter.drawLine(x, top, x, top + FRowHeight);
            x += GridLineWidth;
        }
    }
}

void TTrackGrid::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    // The right button picks the row too, so that the context menu acts on
    // the row it was opened on.
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    const int row = RowAt(int(event->position().y()));
    if (row < 0)
        return;
    // The row is set before the signal, because the receiver reads it from the grid. A click on
    // the row already marked is reported too, unlike a key that does not move the row.
    SetRow(row);
    emit Clicked();
}

void TTrackGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The first press of a double click has already picked the row through mousePressEvent, so
    // here it is enough to check that the pointer is on a row.
    if (event->button() == Qt::LeftButton && RowAt(int(event->position().y())) >= 0)
        emit DoubleClicked();
}

void TTrackGrid::keyPressEvent(QKeyEvent *event)
{
    int row = FRow;
    switch (event->key()) {
    case Qt::Key_Up:
        row = FRow - 1;
        break;
    case Qt::Key_Down:
        row = FRow + 1;
        break;
    case Qt::Key_PageUp:
        row = FRow - VisibleRows();
        break;
    case Qt::Key_PageDown:
        row = FRow + VisibleRows();
        break;
    case Qt::Key_Home:
        row = 0;
        break;
    case Qt::Key_End:
        row = RowCount - 1;
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Steps past either end stop at the first or last row: from row 3, Page Up with 10 visible
    // rows gives -7 and so row 0.
    row = std::clamp(row, 0, RowCount - 1);
    // The key counts as used even when the row cannot move, so Up on the first row is not passed
    // on to the parent.
    event->accept();
    if (row == FRow)
        return;
    SetRow(row);
    // Moving the row with the keys counts as a click on it.
    emit Clicked();
}

void TTrackGrid::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBar();
}

bool TTrackGrid::viewportEvent(QEvent *event)
{
    // The viewport can change size while the grid does not, as when the scroll bar appears and
    // takes some of the width. Listening here lets the form fit its columns to the width that is
    // really left.
    if (event->type() == QEvent::Resize) {
        UpdateScrollBar();
        emit ViewportResized();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TTrackGrid::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The new font changes the row height, which changes how many rows fit, so the scroll bar
        // is updated after it.
        UpdateRowHeight();
        UpdateScrollBar();
        viewport()->update();
    }
}

// ------------------------------------------------------------------ form

TTracksheetForm::TTracksheetForm(QWidget *parent) : QMdiSubWindow(parent)
{
    setObjectName(QStringLiteral("TracksheetForm"));
    // Closing the sheet destroys it; the destructor then clears the global pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tracksheet"));

    auto *client = new QWidget;
    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // A model without rows: it exists to give the header its captions, while the cells come from
    // CellText.
    FHeaderModel = new QStandardItemModel(0, TTrackGrid::ColumnCount, this);
    FHeaderModel->setHorizontalHeaderLabels({QStringLiteral("No"), QStringLiteral("Title"), QStringLiteral("Instrument"),
                                             QStringLiteral("Channel"), QStringLiteral("Bank"), QStringLiteral("Patch"),
                                             QStringLiteral("Events"), QStringLiteral("Mute")});
    HeaderControl1 = new QHeaderView(Qt::Horizontal, client);
    HeaderControl1->setObjectName(QStringLiteral("HeaderControl1"));
    HeaderControl1->setModel(FHeaderModel);
    HeaderControl1->setSectionsClickable(false);
    HeaderControl1->setHighlightSections(false);
    // FitLastColumn sizes the last section instead, because the grid's columns have to be set to
    // the same widths.
    HeaderControl1->setStretchLastSection(false);
    HeaderControl1->setSectionResizeMode(QHeaderView::Interactive);
    // Lets the layout code shrink a section to nothing; with a minimum, the sections could add up
    // to more than the window's width.
    HeaderControl1->setMinimumSectionSize(0);
    HeaderControl1->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    HeaderControl1->setFixedHeight(std::max(HeaderHeight, HeaderControl1->sizeHint().height()));
    for (int i = 0; i < TTrackGrid::ColumnCount; ++i)
        HeaderControl1->resizeSection(i, 50);
    // The signal also comes when the code resizes a section. FLayingOut tells that apart from the
    // user's dragging; without it the handler would set itself off again through its own resizing.
    connect(HeaderControl1, &QHeaderView::sectionResized, this, [this](int section) {
        if (!FLayingOut)
            HeaderControl1SectionResize(section);
    });

    dgTracks = new TTrackGrid(client);
    // The grid holds no track data. It asks for each text as it paints, so a repaint is enough to
    // show a changed song.
    dgTracks->SetCellText([this](int column, int row) { return CellText(column, row); });
    dgTracks->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dgTracks, &TTrackGrid::Clicked, this, [this] { RunGuarded([this] { dgTracksClick(); }); });
    connect(dgTracks, &TTrackGrid::DoubleClicked, this, [this] { RunGuarded([this] { dgTracksDblClick(); }); });
    connect(dgTracks, &TTrackGrid::ViewportResized, this, &TTracksheetForm::LayoutColumns);

    layout->addWidget(HeaderControl1);
    layout->addWidget(dgTracks, 1);
    setWidget(client);

    CreatePopupMenu();
    // For a scroll area the position is given in the viewport's coordinates, so it is the viewport
    // that maps it to the screen.
    connect(dgTracks, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        PopupMenu1->popup(dgTracks->viewport()->mapToGlobal(at));
    });

    // Keys pressed in the track sheet reach the main window's transport keys.
    FKeyPreview = new TKeyPreview(this, [](QKeyEvent *event) {
        if (MainForm)
            MainForm->FormKeyDown(event->key(), event->modifiers());
    });

    if (MainForm) {
        connect(MainForm, &TMainForm::TrackSheetSelectRow, this, &TTracksheetForm::SelectRow);
        connect(MainForm, &TMainForm::TrackSheetRefresh, this, &TTracksheetForm::RefreshGrid);
    }
    // The header and the grid must exist by now, as StartingWidth measures both.
    resize(StartingWidth(), DesignHeight);
}

int TTracksheetForm::StartingWidth() const
{
    // The design's width is a start: at the desktop's font every caption of
    // the header fits in its column's share of the width, and so does the
    // title bar's caption.
    const QFontMetrics metrics(HeaderControl1->font());
    const int margins = 2 * HeaderControl1->style()->pixelMetric(QStyle::PM_HeaderMargin) + 6;
    // The columns share the viewport, not the window, so the scroll bar and the frame are added on
    // top.
    const int frame = dgTracks->verticalScrollBar()->sizeHint().width() + 8;
    int width = DesignWidth;
    for (int i = 0; i < TTrackGrid::ColumnCount; ++i) {
        const QString caption = FHeaderModel->headerData(i, Qt::Horizontal).toString();
        const int needed = metrics.horizontalAdvance(caption) + margins;
        // Turns a column's needed width into a total width, rounded up so that LayoutColumns,
        // which rounds down, still gives enough. With a need of 60 and a weight of 7 in 100, the
        // total is 858 and the share is 60; 857 would give 59.
        width = std::max(width, (needed * WeightSum + Weights[size_t(i)] - 1) / Weights[size_t(i)] + frame);
    }
    return width;
}

TTracksheetForm::~TTracksheetForm()
{
    // Cleared just when it points to this sheet, so that a pointer to another one survives.
    if (Tracksheet == this)
        Tracksheet = nullptr;
}

void TTracksheetForm::CreatePopupMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // Makes a menu item that calls a command of the main window. MainForm is looked up when the
    // item is chosen, so without a main window the item does nothing.
    const auto item = [this](const char *name, const QString &caption, void (TMainForm::*command)()) {
        QAction *action = PopupMenu1->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, [command] {
            if (MainForm)
                RunGuarded([command] { (MainForm->*command)(); });
        });
        return action;
    };
    poEventList = item("poEventList", QStringLiteral("&Event List"), &TMainForm::ViewEventListClick);
    poNoteEditor = item("poNoteEditor", QStringLiteral("&Note Editor"), &TMainForm::ViewNoteEditorClick);
    poTempoMap = item("poTempoMap", QStringLiteral("&Tempo Map"), &TMainForm::ViewTempoMapClick);
    ControllerMap1 = item("ControllerMap1", QStringLiteral("&Controller Map"), &TMainForm::ViewControllerMapClick);
    PopupMenu1->addSeparator();
    StepModeRecord1 = PopupMenu1->addAction(QStringLiteral("Step Mode &Record"));
    StepModeRecord1->setObjectName(QStringLiteral("StepModeRecord1"));
    StepModeRecord1->setCheckable(true);
    // Passes the choice on to the main window's own action, which holds the real state;
    // PopupMenu1Popup copies the tick back each time the menu opens.
    connect(StepModeRecord1, &QAction::triggered, this, [] {
        if (MainForm)
            MainForm->TrackStepModeRecord->trigger();
    });
    poProperties = PopupMenu1->addAction(QStringLiteral("&Properties"));
    poProperties->setObjectName(QStringLiteral("poProperties"));
    connect(poProperties, &QAction::triggered, this, [this] { RunGuarded([this] { dgTracksDblClick(); }); });
    Mute1 = PopupMenu1->addAction(QStringLiteral("&Mute"));
    Mute1->setObjectName(QStringLiteral("Mute1"));
    Mute1->setCheckable(true);
    connect(Mute1, &QAction::triggered, this, [this] { RunGuarded([this] { Mute1Click(); }); });
    // The ticks can be out of date while the menu is closed, so they are set just before it
    // appears.
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TTracksheetForm::PopupMenu1Popup);
}

void TTracksheetForm::showEvent(QShowEvent *event)
{
    QMdiSubWindow::showEvent(event);
    // The setup belongs to the first showing. Later ones, such as after minimising, keep the row
    // and the columns.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TTracksheetForm::FormShow()
{
    // Track 0 has no row: row 0 stands for track 1, so a track's row is its number less one.
    if (MainForm) {
        MainForm->ViewTrackSheet->setChecked(true);
        // The sheet opens on the row of the current track.
        if (MainForm->CurrentTrack() > 0)
            dgTracks->SetRow(MainForm->CurrentTrack() - 1);
    }
    LayoutColumns();
    UpdatePopupItems();
}

void TTracksheetForm::closeEvent(QCloseEvent *event)
{
    QMdiSubWindow::closeEvent(event);
    // The menu tick goes off only if the close was really accepted.
    if (event->isAccepted() && MainForm)
        MainForm->ViewTrackSheet->setChecked(false);
}

int TTracksheetForm::ClientWidth() const
{
    return dgTracks->viewport()->width();
}

// Shares the width out by weight. It runs whenever the viewport changes size, so widths the user
// has dragged last until then. The divisions round down, and FitLastColumn gives the pixels left
// over to the last column.
void TTracksheetForm::LayoutColumns()
{
    // The rollback restores the earlier value on leaving, so FitLastColumn can set the flag again
    // inside this call without ending the outer guard.
    QScopedValueRollback<bool> guard(FLayingOut, true);
    const int width = ClientWidth();
    for (int i = 0; i < TTrackGrid::ColumnCount - 1; ++i)
        HeaderControl1->resizeSection(i, width * Weights[size_t(i)] / WeightSum);
    FitLastColumn();
}

void TTracksheetForm::FitLastColumn()
{
    QScopedValueRollback<bool> guard(FLayingOut, true);
    const int last = TTrackGrid::ColumnCount - 1;
    int used = 0;
    for (int i = 0; i < last; ++i)
        used += HeaderControl1->sectionSize(i);
    HeaderControl1->resizeSection(last, std::max(0, ClientWidth() - used));
    // A grid column plus its line is as wide as the header section, which keeps the grid lines
    // under the section edges.
    for (int i = 0; i < TTrackGrid::ColumnCount; ++i)
        dgTracks->SetColumnWidth(i, HeaderControl1->sectionSize(i) - TTrackGrid::GridLineWidth);
}

// The dragged section and those to its left keep their widths, and the ones to its right share the
// rest by weight. With 200 pixels left and weights of 3, 2 and 5, two sections get 60 and 40 and
// the last takes the remaining 100.
void TTracksheetForm::HeaderControl1SectionResize(int section)
{
    QScopedValueRollback<bool> guard(FLayingOut, true);
    const int last = TTrackGrid::ColumnCount - 1;
    int rest = ClientWidth();
    for (int i = 0; i <= section; ++i)
        rest -= HeaderControl1->sectionSize(i);
    int total = 0;
    for (int i = section + 1; i <= last; ++i)
        total += Weights[size_t(i)];
    // A section dragged past the window's edge leaves nothing to share.
    rest = std::max(0, rest);
    // The total is 0 when the last section itself was dragged. Nothing is left to share and the
    // division is skipped; FitLastColumn then sets that section back to the free width.
    if (total > 0)
        for (int i = section + 1; i < last; ++i)
            HeaderControl1->resizeSection(i, rest * Weights[size_t(i)] / total);
    FitLastColumn();
}

// Follows the main window's choice of track. A number without a row, such as track 0, leaves the
// marked row where it was.
void TTracksheetForm::SelectRow(int track)
{
    if (track < 1 || track > TTrackGrid::RowCount)
        return;
    dgTracks->SetRow(track - 1);
    UpdatePopupItems();
}

void TTracksheetForm::RefreshGrid()
{
    dgTracks->viewport()->update();
}

void TTracksheetForm::UpdatePopupItems()
{
    // The count includes track 0, so a song of 5 tracks has numbers 0 to 4 and fills rows 0 to 3.
    const bool hasTrack = MainForm && dgTracks->Row() + 1 < MainForm->MidiData().TrackCount();
    poEventList->setEnabled(MainForm != nullptr);
    poNoteEditor->setEnabled(MainForm != nullptr);
    poTempoMap->setEnabled(hasTrack);
    Mute1->setEnabled(hasTrack);
}

QString TTracksheetForm::CellText(int column, int row) const
{
    const int number = row + 1;
    // Row numbers are shown for each row, even past the end of the song; the other columns stay
    // empty there.
    if (column == 0)
        return QString::number(number);
    if (!MainForm)
        return {};
    const TMidiData &song = MainForm->MidiData();
    if (number >= song.TrackCount())
        return {};
    const TMidiTrackStream *track = song.GetTrack(number);
    switch (column) {
    case 1:
        return QString::fromStdString(track->GetName());
    case 2:
        return QString::fromStdString(track->PatchName);
    case 3:
        return QString::number(track->Channel + 1);
    case 4:
        return QString::number(track->Bank);
    case 5:
        return QString::number(track->Patch);
    case 6:
        return QString::number(track->EventCount());
    case 7: {
        const TTrackOutput *output = MainForm->TrackOutputs().Items(number);
        // A track without an output shows a dash, the same as one that is not muted.
        return output && output->Muted() ? QStringLiteral("Mute") : QStringLiteral("-");
    }
    default:
        return {};
    }
}

// Makes the marked row the current track. The menu commands work on the current track and not on
// the grid's row, so the two have to be brought together on each click.
void TTracksheetForm::dgTracksClick()
{
    if (MainForm)
        MainForm->SetCurrentTrack(dgTracks->Row() + 1);
    UpdatePopupItems();
}

void TTracksheetForm::dgTracksDblClick()
{
    // Edits the current track, which the click that came before has already set to this row.
    if (MainForm)
        MainForm->EditTrackProperties();
}

void TTracksheetForm::PopupMenu1Popup()
{
    if (!MainForm)
        return;
    StepModeRecord1->setChecked(MainForm->TrackStepModeRecord->isChecked());
    // The outputs after the song's tracks belong to takes: a row without a
    // track has nothing muted.
    const int track = MainForm->CurrentTrack();
    const bool songTrack = track >= 0 && track < MainForm->MidiData().TrackCount();
    const TTrackOutput *output = songTrack ? MainForm->TrackOutputs().Items(track) : nullptr;
    // Replaces the state set by UpdatePopupItems, going by the current track's output instead of
    // the grid's row: without an output the item is both unticked and disabled.
    Mute1->setChecked(output && output->Muted());
    Mute1->setEnabled(output != nullptr);
}

void TTracksheetForm::Mute1Click()
{
    if (!MainForm)
        return;
    // The menu may have been open while the song changed, so the track and its output are checked
    // again here.
    const int track = MainForm->CurrentTrack();
    if (track < 0 || track >= MainForm->MidiData().TrackCount())
        return;
    const TTrackOutput *output = MainForm->TrackOutputs().Items(track);
    if (!output)
        return;
    // Muting releases the notes the output has sounding first.
    MainForm->Session().SetTrackMuted(track, !output->Muted());
    // Redraws the sheet so that the Mute column shows the new state.
    RefreshGrid();
}
