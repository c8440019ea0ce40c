// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmTakes.h"

#include "engine/cmpMidiInput.h"
#include "engine/cmpSongSession.h"
#include "engine/cmpTrackOutputs.h"
#include "model/unitMidiTrackStream.h"
#include "windows/fmMainForm.h"
#include "windows/unitApplication.h"
#include "windows/unitWindowPlacement.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMdiArea>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

// Shows the MIDI input's takes in a table where the row number doubles as the take's index, and
// lets the user route, save or delete them. RefreshTakes rebuilds the rows with FRefreshing set,
// so that its own cell changes are not taken for the user's. A changed tick goes through
// lvTakesClick and SetRouted to the song session; Delete also goes to the session, Save to the
// main window. Since showing the window fills the list, the input and the routing must be set
// before that.
TTakesForm::TTakesForm(QWidget *owner) : QWidget(owner, Qt::Tool)
{
    setObjectName(QStringLiteral("TakesForm"));
    // Closing destroys the window, and the destructor then tells the main window.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Takes"));

    gbTakes = new QGroupBox(this);
    lvTakes = new QTableWidget(0, 4, gbTakes);
    lvTakes->setObjectName(QStringLiteral("lvTakes"));
    lvTakes->setHorizontalHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Channel"), QStringLiteral("Bank"), QStringLiteral("Patch")});
    lvTakes->setShowGrid(true);
    lvTakes->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvTakes->setSelectionMode(QAbstractItemView::SingleSelection);
    lvTakes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvTakes->verticalHeader()->hide();
    lvTakes->horizontalHeader()->setSectionsClickable(false);
    lvTakes->horizontalHeader()->setStretchLastSection(true);
    lvTakes->setColumnWidth(0, 122);
    lvTakes->setColumnWidth(1, 57);
    lvTakes->setColumnWidth(2, 41);
    auto *groupLayout = new QVBoxLayout(gbTakes);
    groupLayout->addWidget(lvTakes);

    btnSave = new QPushButton(QStringLiteral("&Save"), this);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    btnDelete = new QPushButton(QStringLiteral("&Delete"), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnSave);
    buttons->addWidget(btnDelete);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(gbTakes, 1);
    layout->addLayout(buttons);
    // Wide enough for the four columns without a scroll bar.
    resize(420, 240);
    // Over the main window's window area, clear of its menu and buttons;
    // above the main window but below its modal dialogs.
    WindowPlacement::PlaceOverArea(this, MainForm ? MainForm->MdiArea() : nullptr);

    connect(lvTakes, &QTableWidget::itemChanged, this, [this] {
        // itemChanged also fires for cells set by code. Without this test lvTakesClick would run
        // on a half-filled table during a rebuild.
        if (!FRefreshing)
            RunGuarded([this] { lvTakesClick(); });
    });
    connect(lvTakes, &QTableWidget::itemSelectionChanged, this, &TTakesForm::UpdateButtons);
    connect(btnSave, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnSaveClick(); }); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnDeleteClick(); }); });
    UpdateButtons();
}

TTakesForm::~TTakesForm()
{
    if (MainForm)
        MainForm->TakesWindowClosed();
}

void TTakesForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The constructor leaves the table empty; each show fills it from the takes present at that
    // moment.
    RefreshTakes();
}

bool TTakesForm::IsRouted(TMidiTrackStream *take) const
{
    // An index of -1 means the take has no output. Without a routing object no take counts as
    // routed.
    return FTrackOutputs && FTrackOutputs->IndexOfTrack(take) != -1;
}

void TTakesForm::SetRouted(TMidiTrackStream *take, bool routed)
{
    // The routing and the player are only tested for being set; the change itself is made by the
    // session.
    if (!FTrackOutputs || !FMidiPlayer || !MainForm)
        return;
    MainForm->Session().SetTakeRouted(take, routed);
}

void TTakesForm::RefreshTakes()
{
    if (!FMidiInput)
        return;
    FRefreshing = true;
    // Dropping all rows also drops the selection, which is why the buttons are updated at the end.
    lvTakes->setRowCount(0);
    for (int i = 0; i < FMidiInput->TakeCount(); ++i) {
        TMidiTrackStream *take = FMidiInput->Takes(i);
        lvTakes->insertRow(i);
        auto *name = new QTableWidgetItem(QString::fromStdString(take->GetName()));
        // Only the name cell can be ticked; the other three columns are created without the
        // checkable flag.
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        name->setCheckState(IsRouted(take) ? Qt::Checked : Qt::Unchecked);
        lvTakes->setItem(i, 0, name);
        // Channels are shown 1 to 16, as everywhere else.
        const int values[3] = {take->Channel + 1, take->Bank, take->Patch};
        for (int column = 1; column <= 3; ++column) {
            auto *item = new QTableWidgetItem(QString::number(values[column - 1]));
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            lvTakes->setItem(i, column, item);
        }
    }
    FRefreshing = false;
    UpdateButtons();
}

void TTakesForm::lvTakesClick()
{
    if (FMidiInput) {
        // Compares every row with the routing instead of asking which cell changed. Rows that
        // already agree are left alone, so an extra call changes nothing.
        for (int row = 0; row < lvTakes->rowCount(); ++row) {
            TMidiTrackStream *take = FMidiInput->Takes(row);
            if (!take || !lvTakes->item(row, 0))
                continue;
            const bool ticked = lvTakes->item(row, 0)->checkState() == Qt::Checked;
            if (ticked != IsRouted(take))
                SetRouted(take, ticked);
        }
    }
    UpdateButtons();
}

void TTakesForm::btnSaveClick()
{
    const int row = lvTakes->currentRow();
    // The current row can remain set after its selection is gone, so the row must be selected as
    // well. This matches the condition under which UpdateButtons enables the button.
    if (row < 0 || !lvTakes->item(row, 0) || !lvTakes->item(row, 0)->isSelected() || !FMidiInput || !MainForm)
        return;
    // The main window refreshes this list.
    MainForm->AddTakeToSong(row);
}

void TTakesForm::btnDeleteClick()
{
    const int row = lvTakes->currentRow();
    if (row < 0 || !lvTakes->item(row, 0) || !lvTakes->item(row, 0)->isSelected() || !FMidiInput)
        return;
    // Its outputs go with it.
    if (MainForm)
        MainForm->Session().DeleteTake(row);
    // Taking out the same row moves the rows below up by one. They keep matching their takes
    // because the input's list is expected to have closed up in the same way, so no full rebuild
    // is needed.
    FRefreshing = true;
    lvTakes->removeRow(row);
    FRefreshing = false;
    UpdateButtons();
}

void TTakesForm::UpdateButtons()
{
    // Any selected cell will do, since whole rows are selected.
    const bool selected = !lvTakes->selectedItems().isEmpty();
    btnSave->setEnabled(selected);
    btnDelete->setEnabled(selected);
}
