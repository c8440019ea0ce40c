// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/fmInstruments.h"

#include "windows/fmPatchDetails.h"
#include "windows/unitListStyle.h"
#include "windows/unitDialogs.h"
#include "windows/unitPatchTypeIcons.h"
#include "windows/unitSettingsKeys.h"
#include "engine/cmpInstrument.h"
#include "engine/unitInsFile.h"
#include "model/unitExceptions.h"
#include "model/unitStreams.h"
#include "util/Reg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Edits one instrument file: its patches, listed by bank and program, and its bank selection mode.
// Naming a file, by typing or browsing, goes through SetFile, which loads it or starts a new
// instrument, and FillList then rebuilds the rows. Rows hold plain pointers to patches owned by
// FInstrument, so whatever replaces the instrument must refill the list before a row is used
// again. Adding, editing, deleting and importing change the instrument in memory; done() writes it
// to the file when the dialog is accepted. The process's current folder is shared state too, as
// typed names are resolved against it.
const QString InstrumentPathValue = QStringLiteral("Instrument Path");
// Column 0 of each row keeps its TPatch pointer under this role.
constexpr int PatchRole = Qt::UserRole;

QString FromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

// The file's name without folder, cut before its first dot.
QString BareName(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

// Orders by bank first: bank 2, program 5 gives 517, after bank 1, program 127 with 383. This
// holds while program numbers stay below 256.
int SortKey(const TPatch *patch)
{
    return patch->BankNo() * 256 + patch->PatchNo();
}

QPushButton *Button(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    // Push buttons in a QDialog are auto-default, so one with the focus would take Enter. Turning
    // that off leaves Enter to the button set as default, which is OK.
    button->setAutoDefault(false);
    return button;
}

} // namespace

TInstrumentsForm::TInstrumentsForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("InstrumentsForm"));
    setWindowTitle(QStringLiteral("Instruments"));
    SetDialogFrame(this);

    gbInstrument = new QGroupBox(QStringLiteral("&Instrument"), this);
    auto *nameLabel = new QLabel(QStringLiteral("Name"), gbInstrument);
    edInstrumentFileName = new QLineEdit(gbInstrument);
    edInstrumentFileName->setObjectName(QStringLiteral("edInstrumentFileName"));
    nameLabel->setBuddy(edInstrumentFileName);
    // The group's mnemonic leads to the name.
    gbInstrument->setFocusProxy(edInstrumentFileName);
    btnBrowse = Button(gbInstrument, "btnBrowse", QStringLiteral("Browse..."));
    auto *instrumentLayout = new QHBoxLayout(gbInstrument);
    instrumentLayout->addWidget(nameLabel);
    instrumentLayout->addWidget(edInstrumentFileName, 1);
    instrumentLayout->addWidget(btnBrowse);

    gbPatches = new QGroupBox(QStringLiteral("&Patches"), this);
    elvPatches = new QTreeWidget(gbPatches);
    elvPatches->setObjectName(QStringLiteral("elvPatches"));
    elvPatches->setColumnCount(3);
    elvPatches->setHeaderLabels({QStringLiteral("Bank"), QStringLiteral("Patch"), QStringLiteral("Name")});
    elvPatches->setRootIsDecorated(false);
    elvPatches->setAllColumnsShowFocus(true);
    elvPatches->setSelectionBehavior(QAbstractItemView::SelectRows);
    elvPatches->setSelectionMode(QAbstractItemView::SingleSelection);
    elvPatches->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // AddRow finds each row's place itself. The widget's own sorting compares the cells as text
    // and would put bank 10 before bank 2.
    elvPatches->setSortingEnabled(false);
    elvPatches->header()->setSectionsClickable(false);
    elvPatches->header()->setStretchLastSection(true);
    // Grid lines between the cells, as in a report list.
    elvPatches->setStyleSheet(ReportListStyle());
    elvPatches->setMinimumSize(300, 220);
    gbPatches->setFocusProxy(elvPatches);
    btnAdd = Button(gbPatches, "btnAdd", QStringLiteral("&Add"));
    btnEdit = Button(gbPatches, "btnEdit", QStringLiteral("&Edit"));
    btnDelete = Button(gbPatches, "btnDelete", QStringLiteral("&Delete"));
    btnImport = Button(gbPatches, "btnImport", QStringLiteral("I&mport..."));
    auto *patchButtons = new QVBoxLayout;
    patchButtons->addWidget(btnAdd);
    patchButtons->addWidget(btnEdit);
    patchButtons->addWidget(btnDelete);
    patchButtons->addStretch(1);
    patchButtons->addWidget(btnImport);
    auto *patchesLayout = new QHBoxLayout(gbPatches);
    patchesLayout->addWidget(elvPatches, 1);
    patchesLayout->addLayout(patchButtons);

    rgBankSelection = new QGroupBox(QStringLiteral("&Bank Selection"), this);
    rgBankSelection->setObjectName(QStringLiteral("rgBankSelection"));
    BankSelectionGroup = new QButtonGroup(this);
    auto *bankLayout = new QVBoxLayout(rgBankSelection);
    // The position in this list is the button's id and also the bank selection mode read from and
    // saved to the instrument, so the order must not change.
    const QStringList modes{QStringLiteral("N&one"), QStringLiteral("&Controller"), QStringLiteral("P&rogram Change")};
    for (int i = 0; i < modes.size(); ++i) {
        auto *item = new QRadioButton(modes[i], rgBankSelection);
        BankSelectionGroup->addButton(item, i);
        bankLayout->addWidget(item);
    }
    BankSelectionGroup->button(0)->setChecked(true);
    rgBankSelection->setFocusProxy(BankSelectionGroup->button(0));

    // Kept for the look of the dialog: the advanced bank options are
    // carried through from the file unchanged.
    btnAdvanced = Button(this, "btnAdvanced", QStringLiteral("Op&tions..."));
    btnOk = Button(this, "btnOk", QStringLiteral("OK"));
    btnOk->setDefault(true);
    btnCancel = Button(this, "btnCancel", QStringLiteral("Cancel"));

    auto *bottom = new QHBoxLayout;
    bottom->addWidget(rgBankSelection);
    bottom->addStretch(1);
    auto *dialogButtons = new QVBoxLayout;
    dialogButtons->addStretch(1);
    dialogButtons->addWidget(btnAdvanced);
    dialogButtons->addWidget(btnOk);
    dialogButtons->addWidget(btnCancel);
    bottom->addLayout(dialogButtons);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(gbInstrument);
    layout->addWidget(gbPatches, 1);
    layout->addLayout(bottom);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
    connect(btnEdit, &QPushButton::clicked, this, [this] { btnEditClick(); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { btnDeleteClick(); });
    connect(btnImport, &QPushButton::clicked, this, [this] { btnImportClick(); });
    // A double click takes the same path as the Edit button, including its checks for a selected
    // row and an instrument.
    connect(elvPatches, &QTreeWidget::itemDoubleClicked, this, [this] { btnEditClick(); });
    connect(elvPatches, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(edInstrumentFileName, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
    // Fires on Enter and when the edit loses the focus, not on each keystroke, so a half-typed
    // name is not loaded.
    connect(edInstrumentFileName, &QLineEdit::editingFinished, this, [this] { edInstrumentFileNameExit(); });

    UpdateButtons();
}

TInstrumentsForm::~TInstrumentsForm()
{
    // The name edit loses the focus while the dialog's widgets are torn
    // down; that is no user leaving it, and this object is half gone then.
    disconnect(edInstrumentFileName, nullptr, this, nullptr);
}

// Gives nullptr for no row. The pointer is borrowed from FInstrument and is good only as long as
// that instrument keeps the patch.
TPatch *TInstrumentsForm::RowPatch(const QTreeWidgetItem *row)
{
    return row ? static_cast<TPatch *>(row->data(0, PatchRole).value<void *>()) : nullptr;
}

void TInstrumentsForm::SetFile(const QString &path)
{
    // Leaving the name edit calls this each time, even with nothing changed. Without this test the
    // file would be loaded again and unsaved patch changes lost.
    if (path == FFileName)
        return;
    // A folder, named pipe or device is refused at once rather than shown
    // as a new instrument that OK could not write (and a pipe's open would
    // wait for a writer).
    if (!path.isEmpty() && ExistsButNotRegular(path.toStdString())) {
        // The old name goes back before the message appears, so that if the edit loses the focus
        // to the message box, its handler finds the old name and not the refused one.
        edInstrumentFileName->setText(FFileName.isEmpty() ? QString() : BareName(FFileName));
        MessageDlg(this, {QMessageBox::Warning, FromStd(NotRegularFileMessage(path.toStdString())), {},
                          QMessageBox::Ok, QMessageBox::Ok});
        return;
    }
    // Set before LoadInstrument, which reads the path from here.
    FFileName = path;
    if (!path.isEmpty()) {
        const QString folder = QFileInfo(path).absolutePath();
        // The edit shows a bare name, which is later resolved against the current folder. With
        // /songs/Piano.qvi open it shows "Piano", and leaving it gives /songs/Piano.qvi again,
        // which counts as unchanged.
        if (!QDir::setCurrent(folder))
            throw EQuarvel("Unable to change to the folder " + folder.toStdString());
        edInstrumentFileName->setText(BareName(path));
        LoadInstrument();
        return;
    }
    // With no path there is no instrument and the list is empty. The current folder becomes the
    // one recorded at the last successful load, if there is one.
    FInstrument.reset();
    FillList();
    TReg directories(TRegRoot::CurrentUser, DirectoriesKey, true);
    const QString folder = directories.ReadString(InstrumentPathValue, QString());
    if (!folder.isEmpty())
        QDir::setCurrent(folder);
}

void TInstrumentsForm::LoadInstrument()
{
    // Whatever the loading throws ends in the catch below, so the matching restore is still
    // reached.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The rows still point at the patches freed here; FillList removes them before anything reads
    // them.
    FInstrument.reset();
    auto instrument = std::make_unique<TInstrument>();
    try {
        instrument->LoadFromFile(FFileName.toStdString());
        // Handed over only once the load has succeeded. Should recording the folder then fail, the
        // catch finds FInstrument set and keeps the loaded instrument.
        FInstrument = std::move(instrument);
        TReg directories(TRegRoot::CurrentUser, DirectoriesKey, true);
        directories.WriteString(InstrumentPathValue, QFileInfo(FFileName).absolutePath() + QLatin1Char('/'));
    } catch (...) {
        // A file that is missing or not an instrument starts a new one.
        if (!FInstrument)
            FInstrument = std::make_unique<TInstrument>();
    }
    FillList();
    QApplication::restoreOverrideCursor();
}

void TInstrumentsForm::FillList()
{
    const int mode = FInstrument ? FInstrument->BankSelectionMode() : 0;
    // button() gives nullptr for a mode without a radio button, and the present choice then stays.
    if (QAbstractButton *item = BankSelectionGroup->button(mode))
        item->setChecked(true);
    elvPatches->clear();
    if (FInstrument)
        for (int i = 0; i < FInstrument->PatchCount(); ++i)
            AddRow(FInstrument->Patches(i));
    // Bank and Patch are fitted to their contents; Name, the last section, stretches over the
    // rest.
    for (int column = 0; column < 2; ++column)
        elvPatches->resizeColumnToContents(column);
    UpdateButtons();
}

QTreeWidgetItem *TInstrumentsForm::AddRow(TPatch *patch)
{
    auto *row = new QTreeWidgetItem;
    row->setText(0, QString::number(patch->BankNo()));
    row->setText(1, QString::number(patch->PatchNo()));
    row->setText(2, FromStd(patch->PatchName()));
    row->setIcon(0, Icons::PatchType(patch->PatchType()));
    // Stored as void *, which QVariant holds without TPatch being registered as a meta type. The
    // row does not own the patch.
    row->setData(0, PatchRole, QVariant::fromValue(static_cast<void *>(patch)));
    // Rows stay in order of bank, then program; a patch goes after the ones
    // with the same bank and program, as the instrument would find them.
    int index = elvPatches->topLevelItemCount();
    // Searches from the end and stops at the first key that is not greater. Among keys 5, 130 and
    // 256 a new 130 passes 256 and lands at index 2, behind the existing 130.
    while (index > 0 && SortKey(RowPatch(elvPatches->topLevelItem(index - 1))) > SortKey(patch))
        --index;
    elvPatches->insertTopLevelItem(index, row);
    return row;
}

void TInstrumentsForm::UpdateButtons()
{
    const bool selected = !elvPatches->selectedItems().isEmpty();
    btnEdit->setEnabled(selected);
    btnDelete->setEnabled(selected);
    // Patches need an instrument and an instrument needs a file name, so Add and Import wait for
    // text in the name edit. The text may still be unconfirmed, which is why both handlers take it
    // first.
    btnAdd->setEnabled(!edInstrumentFileName->text().isEmpty());
    btnImport->setEnabled(btnAdd->isEnabled());
}

void TInstrumentsForm::showEvent(QShowEvent *event)
{
    UpdateButtons();
    QDialog::showEvent(event);
}

void TInstrumentsForm::edInstrumentFileNameExit()
{
    QString name = edInstrumentFileName->text();
    if (name.isEmpty())
        return;
    // "Piano" becomes "Piano.qvi", while a name that already contains a dot is left as typed. An
    // absolute path passes through absoluteFilePath() without the current folder being put before
    // it.
    if (!name.contains(QLatin1Char('.')))
        name += QStringLiteral(".qvi");
    SetFile(QDir::current().absoluteFilePath(name));
}

void TInstrumentsForm::btnBrowseClick()
{
    TFileDialogRequest request;
    request.Title = QStringLiteral("Open");
    request.DefaultSuffix = QStringLiteral("qvi");
    request.Filters = {QStringLiteral("Quarvel Instruments (*.qvi)"), QStringLiteral("All files (*)")};
    request.FileName = FFileName.isEmpty() ? QString() : BareName(FFileName);
    request.Folder = QDir::currentPath();
    // No value means the user cancelled, and the present file stays.
    const std::optional<QString> chosen = RunFileDialog(this, request);
    if (!chosen)
        return;
    SetFile(QFileInfo(*chosen).absoluteFilePath());
    edInstrumentFileName->setFocus();
}

// Edits patch, or makes a new one when it is nullptr; FInstrument must exist in that case. oldRow
// is the row of an edited patch and is deleted on acceptance, so the caller must not use it
// afterwards. Returns false when the user cancels.
bool TInstrumentsForm::RunPatchDetails(TPatch *patch, QTreeWidgetItem *oldRow)
{
    const bool isNew = patch == nullptr;
    TPatchDetailsForm details(this);
    if (!isNew) {
        details.edBankNo->setValue(patch->BankNo());
        details.edPatchNo->setValue(patch->PatchNo());
        details.edPatchName->setText(FromStd(patch->PatchName()));
        details.edComment->setText(FromStd(patch->Comment()));
        details.PatchTypeIndex = patch->PatchType();
    }
    if (details.exec() != QDialog::Accepted)
        return false;
    // Added only after the dialog was accepted, so cancelling leaves no blank patch in the
    // instrument.
    if (isNew)
        patch = FInstrument->AddPatch();
    patch->SetBankNo(details.edBankNo->value());
    patch->SetPatchNo(details.edPatchNo->value());
    patch->SetPatchName(details.edPatchName->text().toStdString());
    patch->SetComment(details.edComment->text().toStdString());
    patch->SetPatchType(TPatchType(details.PatchTypeIndex));
    // The edited patch's row is made anew so that it takes its sorted place.
    if (oldRow)
        delete elvPatches->takeTopLevelItem(elvPatches->indexOfTopLevelItem(oldRow));
    QTreeWidgetItem *row = AddRow(patch);
    // In single selection mode this also selects the row, so Edit and Delete are enabled and act
    // on this patch next.
    elvPatches->setCurrentItem(row);
    return true;
}

void TInstrumentsForm::btnAddClick()
{
    // A name typed but not yet left (the button's mnemonic keeps the focus
    // in the edit) is taken first.
    if (!FInstrument)
        edInstrumentFileNameExit();
    // Still null when the name is empty or SetFile refused it.
    if (!FInstrument)
        return;
    RunPatchDetails(nullptr, nullptr);
}

void TInstrumentsForm::btnEditClick()
{
    QTreeWidgetItem *row = elvPatches->currentItem();
    // The current row can be unselected, and the buttons go by the selection, so both are checked.
    if (!row || !row->isSelected() || !FInstrument)
        return;
    RunPatchDetails(RowPatch(row), row);
}

void TInstrumentsForm::btnDeleteClick()
{
    QTreeWidgetItem *row = elvPatches->currentItem();
    if (!row || !row->isSelected() || !FInstrument)
        return;
    // Taken from the row while it exists, since both the question and the deletion below need it.
    TPatch *patch = RowPatch(row);
    const QMessageBox::StandardButton answer =
        MessageDlg(this, {QMessageBox::Question,
                          QStringLiteral("Are you sure you want to delete ") + FromStd(patch->PatchName()),
                          QStringLiteral("Delete Patch"), QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton});
    if (answer != QMessageBox::Yes)
        return;
    // The row goes first, so no row in the list points at a patch that has been deleted.
    delete elvPatches->takeTopLevelItem(elvPatches->indexOfTopLevelItem(row));
    FInstrument->DeletePatch(patch);
    UpdateButtons();
}

void TInstrumentsForm::btnImportClick()
{
    // The import replaces the instrument's contents but not FFileName, so the file named in the
    // edit is settled first; OK then saves the imported patches there.
    if (!FInstrument)
        edInstrumentFileNameExit();
    if (!FInstrument)
        return;
    TFileDialogRequest request;
    request.Title = QStringLiteral("Import");
    request.DefaultSuffix = QStringLiteral("ins");
    request.Filters = {QStringLiteral("Instrument definitions (*.ins)"), QStringLiteral("All files (*)")};
    request.Folder = QDir::currentPath();
    const std::optional<QString> chosen = RunFileDialog(this, request);
    if (!chosen)
        return;
    const auto warn = [this](const QString &text) {
        MessageDlg(this, {QMessageBox::Warning, text, QStringLiteral("Import"), QMessageBox::Ok, QMessageBox::Ok});
    };
    // Declared in this order so that text, which is built on file, is destroyed before it.
    std::unique_ptr<TFileStream> file;
    std::unique_ptr<TFileImageStream> text;
    try {
        // Only a regular file is opened: a named pipe's open would hold the
        // window until some writer came.
        file = std::make_unique<TFileStream>(chosen->toStdString(), TFileStream::fmOpenRead);
        text = std::make_unique<TFileImageStream>(*file);
    } catch (const std::exception &error) {
        return warn(FromStd(error.what()));
    }
    std::unique_ptr<TInstrument> imported;
    try {
        const TInsFile ins =
            ParseInsFile(std::string_view(reinterpret_cast<const char *>(text->Memory()), size_t(text->GetSize())));
        // Asked after the parse, which is what reads through the memory; when the answer is no,
        // the parsed result is dropped.
        if (!text->Intact())
            return warn(FromStd(EReadError().what()));
        if (ins.Instruments.empty())
            return warn(QStringLiteral("The file defines no instruments"));
        QStringList names;
        for (const TInsInstrument &instrument : ins.Instruments)
            names.append(QString::fromStdString(instrument.Name));
        QString name = names.first();
        // With a single instrument there is nothing to choose. Cancelling the choice leaves the
        // present instrument as it was.
        if (names.size() > 1) {
            bool ok = false;
            name = QInputDialog::getItem(this, QStringLiteral("Import"), QStringLiteral("&Instrument:"), names, 0,
                                         false, &ok);
            if (!ok)
                return;
        }
        // The instrument by the exact bytes of its name in the file.
        const qsizetype chosen = std::max<qsizetype>(names.indexOf(name), 0);
        imported = ImportInsInstrument(ins, ins.Instruments[size_t(chosen)].Name);
    } catch (const EInsFile &error) {
        return warn(QString::fromStdString(error.what()));
    }
    // Reached only after a complete import, so the failures handled above leave the old instrument
    // in place. Its patches are freed here, and FillList at once replaces the rows that pointed at
    // them and shows the imported bank mode.
    FInstrument = std::move(imported);
    FillList();
}

// Both accept() and reject() end here. Cancel skips the saving and closes, so changes made in
// memory do not reach the file.
void TInstrumentsForm::done(int result)
{
    if (result == QDialog::Accepted) {
        try {
            if (FFileName.isEmpty())
                throw EFCreateError("Unable to create the instrument file: no name was given");
            TInstrument empty;
            // The empty instrument stands in when there is none, so the saving below has an object
            // to work on.
            TInstrument &instrument = FInstrument ? *FInstrument : empty;
            instrument.SetName("Fred");
            // checkedId() is -1 when no button is checked, which would become 255 as a uint8_t;
            // std::max makes it mode 0.
            instrument.SetBankSelectionMode(uint8_t(std::max(0, BankSelectionGroup->checkedId())));
            instrument.SaveToFile(FFileName.toStdString());
        } catch (const std::exception &error) {
            MessageDlg(this, {QMessageBox::Critical, QString::fromStdString(error.what()), {}, QMessageBox::Ok,
                              QMessageBox::Ok});
            // Returns without calling QDialog::done, so after a failed save the dialog stays open
            // with its patches and the user can try another name.
            return;
        }
    }
    QDialog::done(result);
}
