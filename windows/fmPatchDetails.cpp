// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmPatchDetails.h"
#include "windows/unitDialogs.h"

#include "controls/cmpSpinBox.h"
#include "engine/cmpInstrument.h"
#include "windows/unitPatchTypeIcons.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Lets the user edit one patch: its name, comment, bank, program and category. The caller fills
// the public boxes and sets PatchTypeIndex before the dialog is shown. showEvent then builds the
// category list and selects that row, and done writes the selected row back to PatchTypeIndex as
// the dialog closes. The other values are read straight from the boxes.
QSpinBox *NumberEdit(QWidget *parent, const char *name)
{
    auto *edit = new TSpinBox(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setRange(0, 127);
    edit->setValue(0);
    return edit;
}

} // namespace

TPatchDetailsForm::TPatchDetailsForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PatchDetailsForm"));
    setWindowTitle(QStringLiteral("Patch Details"));
    SetDialogFrame(this);

    edPatchName = new QLineEdit(this);
    edPatchName->setObjectName(QStringLiteral("edPatchName"));
    edComment = new QLineEdit(this);
    edComment->setObjectName(QStringLiteral("edComment"));
    edBankNo = NumberEdit(this, "edBankNo");
    edPatchNo = NumberEdit(this, "edPatchNo");

    auto *fields = new QFormLayout;
    fields->addRow(QStringLiteral("&Name"), edPatchName);
    fields->addRow(QStringLiteral("&Comments"), edComment);
    auto *numbers = new QHBoxLayout;
    auto *bankLabel = new QLabel(QStringLiteral("&Bank"), this);
    // These two labels sit in a row of their own, so their Alt keys need a buddy set by hand;
    // addRow with a text does that itself.
    bankLabel->setBuddy(edBankNo);
    auto *patchLabel = new QLabel(QStringLiteral("&Patch"), this);
    patchLabel->setBuddy(edPatchNo);
    numbers->addWidget(bankLabel);
    numbers->addWidget(edBankNo);
    numbers->addSpacing(12);
    numbers->addWidget(patchLabel);
    numbers->addWidget(edPatchNo);
    numbers->addStretch(1);
    fields->addRow(numbers);

    auto *types = new QGroupBox(QStringLiteral("Patch Type"), this);
    elvPatchTypes = new QTreeWidget(types);
    elvPatchTypes->setObjectName(QStringLiteral("elvPatchTypes"));
    elvPatchTypes->setColumnCount(1);
    elvPatchTypes->setHeaderLabels({QStringLiteral("Patch Type")});
    elvPatchTypes->setHeaderHidden(true);
    elvPatchTypes->setRootIsDecorated(false);
    elvPatchTypes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    elvPatchTypes->setSelectionMode(QAbstractItemView::SingleSelection);
    elvPatchTypes->setMinimumHeight(160);
    auto *typesLayout = new QVBoxLayout(types);
    typesLayout->addWidget(elvPatchTypes);

    const TDialogButtons closing = CreateDialogButtons(this, false);
    btnOk = closing.Ok;
    btnCancel = closing.Cancel;
    QHBoxLayout *buttons = closing.Row;

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    // The stretch gives extra height to the category list.
    layout->addWidget(types, 1);
    layout->addLayout(buttons);
}

void TPatchDetailsForm::showEvent(QShowEvent *event)
{
    // A dialog can be shown more than once; without clearing, each showing would add the
    // categories again.
    elvPatchTypes->clear();
    // Row i stands for category i, and done relies on this when it takes the row's index as the
    // category. The list must therefore not be sorted.
    for (int i = 0; i < PatchTypeCount; ++i) {
        auto *row = new QTreeWidgetItem(elvPatchTypes);
        row->setText(0, QString::fromLatin1(PatchTypeDisplayName(TPatchType(i)).data(),
                                            qsizetype(PatchTypeDisplayName(TPatchType(i)).size())));
        row->setIcon(0, Icons::PatchType(i));
    }
    // An index outside the list selects no row here.
    if (PatchTypeIndex >= 0 && PatchTypeIndex < PatchTypeCount) {
        QTreeWidgetItem *row = elvPatchTypes->topLevelItem(PatchTypeIndex);
        elvPatchTypes->setCurrentItem(row);
        elvPatchTypes->scrollToItem(row);
    }
    QDialog::showEvent(event);
}

void TPatchDetailsForm::done(int result)
{
    const QList<QTreeWidgetItem *> selected = elvPatchTypes->selectedItems();
    // Runs for Cancel as well as for OK, so the caller must check the dialog's result before using
    // the index. It is read before the base class closes the dialog.
    PatchTypeIndex = selected.isEmpty() ? 0 : elvPatchTypes->indexOfTopLevelItem(selected.first());
    QDialog::done(result);
}
