// SPDX-License-Identifier: GPL-3.0-or-later
// The patch details dialog: the name, comment, bank, program and category of
// one patch, edited for the instruments dialog's Add and Edit.
//
// User-interface thread only.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

class TPatchDetailsForm : public QDialog
{
    Q_OBJECT

public:
    explicit TPatchDetailsForm(QWidget *parent = nullptr);

    // The category (TPatchType ordinal) selected when the dialog is shown;
    // after it closes, the row selected then (0 when none was).
    int PatchTypeIndex = 0;

    QLineEdit *edPatchName;
    QLineEdit *edComment;
    QSpinBox *edBankNo;   // 0..127, with its up-down arrows
    QSpinBox *edPatchNo;  // 0..127
    QTreeWidget *elvPatchTypes;
    QPushButton *btnOk;
    QPushButton *btnCancel;

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
};
