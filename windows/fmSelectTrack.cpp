// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmSelectTrack.h"

#include "model/cmpMidiData.h"
#include "windows/fmMainForm.h"
#include "windows/unitApplication.h"
#include "windows/unitDialogs.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <limits>
#include <memory>

// Lets the user pick a track number, with the text in the box as the sole source of the answer:
// selecting or clicking a row just copies its text there, and ChosenNumber reads the digits that
// text starts with. SelectTrackDialog gathers the names, has TrackItems turn them into rows, fills
// the list, preselects the current track and runs the dialog. SetItems has to come before
// SelectItem, which checks its index against the rows present.
TSelectTrackForm::TSelectTrackForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SelectTrackForm"));
    setWindowTitle(QStringLiteral("Select Track"));
    SetDialogFrame(this);

    edTrackName = new QLineEdit(this);
    edTrackName->setObjectName(QStringLiteral("edTrackName"));
    lbTrackNames = new QListWidget(this);
    lbTrackNames->setObjectName(QStringLiteral("lbTrackNames"));
    lbTrackNames->setSelectionMode(QAbstractItemView::SingleSelection);

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn3 = new QPushButton(QStringLiteral("&Help"), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));

    auto *left = new QVBoxLayout;
    left->addWidget(edTrackName);
    left->addWidget(lbTrackNames, 1);
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn3);
    buttons->addStretch(1);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    connect(BitBtn3, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { ShowDialogHelp(this, QStringLiteral("Select Track")); }); });
    // A list box reports a click for a selection made with the keys as well,
    // so the box follows every change of the selection.
    connect(lbTrackNames, &QListWidget::itemSelectionChanged, this, &TSelectTrackForm::TakeSelectedText);
    // Clicking the row that is already selected changes no selection, so this signal is what
    // brings its text back after the user has typed over it.
    connect(lbTrackNames, &QListWidget::itemClicked, this, &TSelectTrackForm::TakeSelectedText);
    connect(lbTrackNames, &QListWidget::itemDoubleClicked, this, [this] {
        TakeSelectedText();
        accept();
    });

    resize(ClientWidth, ClientHeight);
    edTrackName->setFocus();
}

void TSelectTrackForm::SetItems(const QStringList &items)
{
    lbTrackNames->clear();
    lbTrackNames->addItems(items);
}

void TSelectTrackForm::SelectItem(int index)
{
    // A current track 0 without the control row arrives here as -1, and the dialog then opens with
    // nothing selected.
    if (index < 0 || index >= lbTrackNames->count()) {
        lbTrackNames->clearSelection();
        return;
    }
    lbTrackNames->setCurrentRow(index);
    lbTrackNames->scrollToItem(lbTrackNames->item(index), QAbstractItemView::PositionAtCenter);
}

void TSelectTrackForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    TakeSelectedText();
    edTrackName->setFocus();
}

void TSelectTrackForm::TakeSelectedText()
{
    const QList<QListWidgetItem *> selected = lbTrackNames->selectedItems();
    // With no selection the typed text must survive, as it may be the number the user wants.
    if (!selected.isEmpty())
        edTrackName->setText(selected.first()->text());
}

std::optional<int> TSelectTrackForm::NumberOf(const QString &text)
{
    int64_t value = 0;
    int digits = 0;
    // Reads "12 - Piano" as 1, then 1 * 10 + 2 = 12, and stops at the space.
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = value * 10 + (c.unicode() - '0');
        // Checked after each digit, so value never exceeds the int maximum before the next
        // multiplication and the 64-bit sum cannot overflow. "2147483648" gives nothing.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
        ++digits;
    }
    // Counting digits tells a typed "0", which is a valid answer, from text without a leading
    // number.
    if (digits == 0)
        return std::nullopt;
    return int(value);
}

std::optional<int> TSelectTrackForm::ChosenNumber() const
{
    return NumberOf(edTrackName->text());
}

QStringList TSelectTrackForm::TrackItems(const QStringList &trackNames, bool includeControl, bool includeEmpty)
{
    QStringList items;
    if (includeControl)
        items.append(QStringLiteral("0 - Control"));
    // Three names (tracks 0 to 2) give rows 1 and 2 and, with includeEmpty, empty rows 3 to 255.
    for (int i = 1; i <= MaxTrack; ++i) {
        if (i < trackNames.size())
            items.append(QStringLiteral("%1 - %2").arg(i).arg(trackNames[i]));
        else if (includeEmpty)
            items.append(QStringLiteral("%1 - <Empty>").arg(i));
    }
    return items;
}

// On entry number is the track to preselect; it is overwritten just when true is returned. A typed
// number need not be among the rows, so callers must be ready for a track the song does not have.
bool TMainForm::SelectTrackDialog(int &number, bool includeControl, bool includeEmpty)
{
    QStringList names;
    for (int i = 0; i < FMidiData->TrackCount(); ++i)
        names.append(QString::fromStdString(FMidiData->GetTrack(i)->GetName()));

    auto dialog = std::make_unique<TSelectTrackForm>(this);
    dialog->SetItems(TSelectTrackForm::TrackItems(names, includeControl, includeEmpty));
    // The positions match the numbers when no track is missing below it.
    dialog->SelectItem(includeControl ? number : number - 1);
    if (dialog->exec() != QDialog::Accepted)
        return false;
    const std::optional<int> chosen = dialog->ChosenNumber();
    // Text without a usable number ends like Cancel, with number untouched.
    if (!chosen)
        return false;
    number = *chosen;
    return true;
}
