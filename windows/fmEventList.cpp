// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmEventList.h"

#include "controls/cmpMidiGrid.h"
#include "model/cmpMidiData.h"
#include "windows/fmEventProperties.h"
#include "windows/fmMainForm.h"
#include "windows/unitApplication.h"

#include <QAction>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <memory>

// Lists one track's events as grid rows under a separate header, and lets the user insert, edit
// and delete them. The track number lives in the grid, and EventTrack turns it into a stream for
// the commands. Deleting goes through the main window's session followed by SongChanged, while
// inserting and editing are left to the event dialog. The header sets the column widths:
// SizeSections or a dragged section changes it, then FitColumns copies the result to the grid,
// with FSizing telling the window's own resizing from the user's. FormShow hands over the song and
// track first.
TEventListForm::TEventListForm(QWidget *parent) : TQuarvelForm(parent)
{
    setObjectName(QStringLiteral("EventListForm"));
    // High enough for twenty rows of events under the header.
    SetClientSize(QSize(ClientWidth, 420));
    setWindowTitle(QStringLiteral("Event List"));
    QFont small = font();
    small.setPixelSize(11);
    ContentArea()->setFont(small);

    // No rows: the model only gives the header its sections and labels; the events come from the
    // song through the grid.
    FHeaderModel = new QStandardItemModel(0, TMidiGrid::ColCount, this);
    FHeaderModel->setHorizontalHeaderLabels({QStringLiteral("Position"), QStringLiteral("Time"),
                                             QStringLiteral("Channel"), QStringLiteral("Description"),
                                             QStringLiteral("Data 1"), QStringLiteral("Data 2")});
    FHeaderControl1 = new QHeaderView(Qt::Horizontal, ContentArea());
    FHeaderControl1->setObjectName(QStringLiteral("HeaderControl1"));
    FHeaderControl1->setModel(FHeaderModel);
    FHeaderControl1->setFixedHeight(21);
    // FitColumns works out the last section itself, so the header must not stretch it.
    FHeaderControl1->setStretchLastSection(false);
    FHeaderControl1->setSectionResizeMode(QHeaderView::Interactive);
    FHeaderControl1->setMinimumSectionSize(8);
    FHeaderControl1->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Starting widths only; SizeSections replaces them by weight when the form is shown.
    const int designWidths[] = {50, 50, 60, 100, 100, 50};
    for (int i = 0; i < TMidiGrid::ColCount; ++i)
        FHeaderControl1->resizeSection(i, designWidths[i]);
    // Connected after the widths above are set, because resizeSection emits this signal too and
    // the handler reads FMidiGrid1, which does not exist yet.
    connect(FHeaderControl1, &QHeaderView::sectionResized, this, [this](int section, int, int) {
        if (!FSizing)
            HeaderControl1SectionResize(section);
    });

    FMidiGrid1 = new TMidiGrid(ContentArea());
    FMidiGrid1->setObjectName(QStringLiteral("MidiGrid1"));
    FMidiGrid1->SetDefaultRowHeight(16);
    FMidiGrid1->SetRowCount(100);
    // Two filters for two purposes: the viewport reports the resizing of the client area, the grid
    // itself receives the keys.
    FMidiGrid1->viewport()->installEventFilter(this);
    FMidiGrid1->installEventFilter(this);
    connect(FMidiGrid1, &TMidiGrid::DblClick, this, [this] { RunGuarded([this] { MidiGrid1DblClick(); }); });

    auto *layout = new QVBoxLayout(ContentArea());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FHeaderControl1);
    layout->addWidget(FMidiGrid1, 1);

    FPopupMenu1 = new QMenu(this);
    FPopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    FpoSelectTrack = FPopupMenu1->addAction(QStringLiteral("&Select Track"));
    FpoSelectTrack->setObjectName(QStringLiteral("poSelectTrack"));
    FPopupMenu1->addSeparator()->setObjectName(QStringLiteral("N1"));
    FpoInsert = FPopupMenu1->addAction(QStringLiteral("&Insert"));
    FpoInsert->setObjectName(QStringLiteral("poInsert"));
    FpoEdit = FPopupMenu1->addAction(QStringLiteral("&Edit"));
    FpoEdit->setObjectName(QStringLiteral("poEdit"));
    FpoDelete = FPopupMenu1->addAction(QStringLiteral("&Delete"));
    FpoDelete->setObjectName(QStringLiteral("poDelete"));
    connect(FpoSelectTrack, &QAction::triggered, this, [this] { RunGuarded([this] { poSelectTrackClick(); }); });
    connect(FpoEdit, &QAction::triggered, this, [this] { RunGuarded([this] { poEditClick(); }); });
    connect(FpoDelete, &QAction::triggered, this, [this] { RunGuarded([this] { poDeleteClick(); }); });
    connect(FpoInsert, &QAction::triggered, this, [this] { RunGuarded([this] { poInsertClick(); }); });
    FMidiGrid1->SetPopupMenu(FPopupMenu1);
}

// Looks the track up anew on each call, since the song may have fewer tracks than when the grid
// was given its number. Null without a main window or with a number out of range, so callers test
// the result.
TMidiTrackStream *TEventListForm::EventTrack() const
{
    if (!MainForm)
        return nullptr;
    const TMidiData &song = MainForm->MidiData();
    const int track = FMidiGrid1->Track();
    return track >= 0 && track < song.TrackCount() ? song.GetTrack(track) : nullptr;
}

void TEventListForm::FormShow()
{
    TQuarvelForm::FormShow();
    FHeaderControl1->setSectionsClickable(false);
    FHeaderControl1->setHighlightSections(false);
    SizeSections();
    if (MainForm) {
        FMidiGrid1->SetMidiData(&MainForm->MidiData());
        // The track goes in before the synchronising below, because SyncToPosition finds its
        // events through the grid's track number.
        ShowTrack(MainForm->CurrentTrack());
        // A window that starts synchronised shows the play position at once.
        if (Synchronize())
            SyncToPosition(MainForm->PlayPosition());
    }
}

void TEventListForm::FormResize()
{
    TQuarvelForm::FormResize();
    SizeSections();
}

bool TEventListForm::eventFilter(QObject *watched, QEvent *event)
{
    // The columns follow the grid's client width, which is known only once
    // the grid itself has been resized.
    if (watched == FMidiGrid1->viewport() && event->type() == QEvent::Resize)
        SizeSections();
    // The Delete key takes the selected rows away, as the menu's Delete.
    if (watched == FMidiGrid1 && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad's Del key carries KeypadModifier and counts as Delete; with Shift, Ctrl or
        // Alt the key passes on unhandled.
        if (key->key() == Qt::Key_Delete && !(key->modifiers() & ~Qt::KeypadModifier)) {
            RunGuarded([this] { poDeleteClick(); });
            return true;
        }
    }
    return TQuarvelForm::eventFilter(watched, event);
}

void TEventListForm::ShowTrack(int track)
{
    FMidiGrid1->SetTrack(track);
    SetTrackCaption(QStringLiteral("Event List"), track);
}

// Gives the first five sections their share by weight and leaves the last to FitColumns, which
// also takes up the rounding. At a width of 500 the five get 63, 68, 52, 157 and 105, together
// 445, and the last gets 55.
void TEventListForm::SizeSections()
{
    const int w = FMidiGrid1->viewport()->width();
    // resizeSection emits sectionResized at once; without the flag each step would run the drag
    // handler and share out the widths again.
    FSizing = true;
    for (int i = 0; i < 5; ++i)
        FHeaderControl1->resizeSection(i, w * ColumnWeights[size_t(i)] / 95);
    FSizing = false;
    FitColumns();
}

void TEventListForm::FitColumns()
{
    const int w = FMidiGrid1->viewport()->width();
    int used = 0;
    for (int i = 0; i < 5; ++i)
        used += FHeaderControl1->sectionSize(i);
    FSizing = true;
    // Sections dragged wider than the grid would leave a negative rest, so the last one shrinks to
    // 0 at the least.
    FHeaderControl1->resizeSection(5, std::max(w - used, 0));
    FSizing = false;
    FMidiGrid1->SetColWidth(0, FHeaderControl1->sectionSize(0) - 3);
    for (int i = 1; i < TMidiGrid::ColCount; ++i)
        FMidiGrid1->SetColWidth(i, FHeaderControl1->sectionSize(i) - 1);
}

// Sections left of the dragged one keep their widths. At width 950 with section 0 at 120 and
// section 1 dragged to 230, 600 is left for weights 10, 30, 20 and 10: sections 2 to 4 get 85, 257
// and 171, and FitColumns gives the last 87.
void TEventListForm::HeaderControl1SectionResize(int section)
{
    // The sections right of the resized one share the rest by their weights.
    const int w = FMidiGrid1->viewport()->width();
    int rest = w;
    for (int i = 0; i <= section; ++i)
        rest -= FHeaderControl1->sectionSize(i);
    int total = 0;
    // The last section's weight counts here although the loop below stops at 4, so that its share
    // is left over for FitColumns.
    for (int i = section + 1; i < TMidiGrid::ColCount; ++i)
        total += ColumnWeights[size_t(i)];
    FSizing = true;
    for (int j = section + 1; j <= 4 && total > 0; ++j)
        FHeaderControl1->resizeSection(j, std::max(rest * ColumnWeights[size_t(j)] / total, 0));
    FSizing = false;
    FitColumns();
}

void TEventListForm::poSelectTrackClick()
{
    if (!MainForm)
        return;
    // Goes in as the track now shown and is read back as the choice when the dialog is accepted.
    int number = FMidiGrid1->Track();
    if (MainForm->SelectTrackDialog(number, true, false))
        ShowTrack(number);
}

void TEventListForm::poEditClick()
{
    EditEvent();
}

void TEventListForm::poDeleteClick()
{
    TMidiTrackStream *track = EventTrack();
    if (!track)
        return;
    const int top = FMidiGrid1->SelectionTop();
    // The last record, the end of track, always stays.
    const int bottom = std::min(FMidiGrid1->SelectionBottom(), track->EventCount() - 2);
    // In a track of 10 records bottom is at most 8, so selecting only record 9 gives top 9 above
    // bottom 8 and nothing is deleted. An empty track ends here as well.
    if (top < 0 || top > bottom)
        return;
    // Each note goes whole, its partner too.
    MainForm->Session().DeleteEvents(FMidiGrid1->Track(), top, bottom);
    MainForm->SongChanged();
    FMidiGrid1->SetRow(top);
}

void TEventListForm::poInsertClick()
{
    TMidiTrackStream *track = EventTrack();
    if (!MainForm || !track)
        return;
    const TTrackEvent *selected = track->GetEvent(FMidiGrid1->Row());
    const auto dialog = std::make_unique<TfmEditEvent>(this);
    if (!dialog->NewEvent(&MainForm->MidiData(), FMidiGrid1->Track(), selected ? selected->Time : 0))
        return;
    // The dialog has already put the event into the song and called SongChanged when exec returns;
    // only its row is left to select.
    if (dialog->exec() == QDialog::Accepted)
        FMidiGrid1->SetRow(dialog->EventIndex());
}

void TEventListForm::MidiGrid1DblClick()
{
    EditEvent();
}

void TEventListForm::EditEvent()
{
    if (!MainForm)
        return;
    // Owned by this window while it runs, freed when it closes.
    const auto dialog = std::make_unique<TfmEditEvent>(this);
    // A row without an event has nothing to edit.
    if (!dialog->LoadEvent(&MainForm->MidiData(), FMidiGrid1->Track(), FMidiGrid1->Row()))
        return;
    // A changed time can move the record to another index, so the row is taken from the dialog and
    // not kept.
    if (dialog->exec() == QDialog::Accepted)
        FMidiGrid1->SetRow(dialog->EventIndex());
}

void TEventListForm::UpdateView(bool positionOnly)
{
    if (!MainForm)
        return;
    if (!positionOnly) {
        SetTrackCaption(QStringLiteral("Event List"), FMidiGrid1->Track());
        if (TMidiTrackStream *track = EventTrack()) {
            // With the same number of events only their contents can differ, so painting again is
            // enough; otherwise the grid needs a new row count.
            if (track->EventCount() == FMidiGrid1->RowCount())
                FMidiGrid1->viewport()->repaint();
            else
                FMidiGrid1->SetRowCount(track->EventCount());
        }
    } else {
        SyncToPosition(MainForm->PlayPosition());
    }
}

void TEventListForm::SyncToPosition(int32_t t)
{
    TMidiTrackStream *track = EventTrack();
    if (!track || track->EventCount() == 0)
        return;
    // FindEvent is used as giving the first event at or after t, negative when there is none. With
    // events at 0, 96 and 192, t = 100 finds index 2 and steps back to 1, t = 96 stays on 1, and t
    // = 500 takes the last, 2.
    int i = track->FindEvent(t, false);
    if (i < 0)
        i = track->EventCount() - 1;
    else if (track->GetEvent(i)->Time != t)
        i = std::max(i - 1, 0);
    FMidiGrid1->SetRow(i);
}
