// SPDX-License-Identifier: GPL-3.0-or-later
// The instruments dialog: edits one instrument file. It chooses or names the
// file, lists the instrument's patches sorted by bank and program, adds,
// edits and deletes patches through the patch details dialog, sets the bank
// selection mode and writes the file when closed with OK.
//
// The file is replaced only once the new one is completely written; when it
// cannot be written the error is shown, the old file stays as it was and the
// dialog stays open so that no edit is lost.
//
// User-interface thread only. Choosing a file makes its folder the process's
// current folder, so that a name typed without a folder lands beside it.
#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class TInstrument;
class TPatch;

class TInstrumentsForm : public QDialog
{
    Q_OBJECT

public:
    explicit TInstrumentsForm(QWidget *parent = nullptr);
    ~TInstrumentsForm() override;

    // Full path of the instrument file being edited; empty at creation.
    const QString &FileName() const { return FFileName; }
    // Starts editing the file at path (nothing when it is FileName already):
    // loads it, or an empty instrument when it cannot be read. An empty path
    // drops the instrument and moves to the last instrument folder.
    void SetFile(const QString &path);
    // The instrument being edited; none before a file was chosen.
    TInstrument *Instrument() const { return FInstrument.get(); }

    // The patch a row stands for.
    static TPatch *RowPatch(const QTreeWidgetItem *row);

    // Commands, as the buttons run them.
    void btnBrowseClick();
    void btnAddClick();
    void btnEditClick();
    void btnDeleteClick();
    // Reads one instrument of an ".ins" instrument definition file into the
    // patch list (replacing it); a malformed file is reported with its line
    // and changes nothing. OK then writes the program's own file.
    void btnImportClick();
    // Leaving the name edit: the typed name (".qvi" added when it has no
    // dot) in the current folder becomes the file.
    void edInstrumentFileNameExit();

    // Closing with OK writes the file first; a failed write keeps the dialog.
    void done(int result) override;

    QGroupBox *gbInstrument;
    QLineEdit *edInstrumentFileName;
    QPushButton *btnBrowse;
    QGroupBox *gbPatches;
    QTreeWidget *elvPatches;
    QPushButton *btnAdd, *btnEdit, *btnDelete, *btnImport;
    QGroupBox *rgBankSelection;
    QButtonGroup *BankSelectionGroup;   // ids 0 none, 1 controller, 2 program change
    QPushButton *btnAdvanced;
    QPushButton *btnOk, *btnCancel;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void LoadInstrument();
    void FillList();
    // Inserts the row of patch at its place by bank and program (after the
    // rows with the same bank and program) and returns it.
    QTreeWidgetItem *AddRow(TPatch *patch);
    void UpdateButtons();
    // Runs the patch details dialog on patch's values (a new patch when
    // patch is null; oldRow is the row of an edited one); false when
    // cancelled.
    bool RunPatchDetails(TPatch *patch, QTreeWidgetItem *oldRow);

    QString FFileName;
    std::unique_ptr<TInstrument> FInstrument;
};
