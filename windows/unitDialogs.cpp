// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/unitDialogs.h"

#include "windows/fmHelp.h"
#include "windows/unitApplication.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

namespace {

// Builds and runs the program's modal dialogs from request structures. MessageDlg, RunFileDialog
// and RunPrintDialog first look at their hook: when one is set, its answer is returned and no
// window is built. Otherwise the dialog is created, run, and its result translated into the
// caller's terms. Each hook lives in a function-local static reached by reference, so a setter
// takes effect from the next call on. The remaining functions equip a dialog itself with its
// frame, closing buttons and help window.
TMessageHook &MessageHook()
{
    static TMessageHook hook;
    return hook;
}

TFileDialogHook &FileDialogHook()
{
    static TFileDialogHook hook;
    return hook;
}

TPrintDialogHook &PrintDialogHook()
{
    static TPrintDialogHook hook;
    return hook;
}

} // namespace

std::unique_ptr<QMessageBox> CreateMessageBox(QWidget *parent, const TMessageRequest &request)
{
    auto box = std::make_unique<QMessageBox>(request.Icon,
                                             request.Caption.isEmpty() ? ApplicationTitle : request.Caption,
                                             request.Text, request.Buttons, parent);
    if (request.DefaultButton != QMessageBox::NoButton)
        box->setDefaultButton(request.DefaultButton);
    // A box that already shows Cancel needs nothing here, because Qt makes that its escape button.
    // With Yes and No only, Escape would answer No; the hidden button makes it answer Cancel.
    if (request.CloseCancels && !(request.Buttons & QMessageBox::Cancel)) {
        // Escape and the close button press a Cancel button nobody sees.
        QPushButton *cancel = box->addButton(QMessageBox::Cancel);
        cancel->hide();
        box->setEscapeButton(cancel);
    }
    return box;
}

QMessageBox::StandardButton MessageDlg(QWidget *parent, const TMessageRequest &request)
{
    if (MessageHook())
        return MessageHook()(request);
    return RunMessageBox(parent, request);
}

QMessageBox::StandardButton RunMessageBox(QWidget *parent, const TMessageRequest &request)
{
    std::unique_ptr<QMessageBox> box = CreateMessageBox(parent, request);
    box->exec();
    // A box closed by its close button or Escape reports its escape button,
    // or no button at all; both count as cancelling.
    const QMessageBox::StandardButton button = box->standardButton(box->clickedButton());
    // A box with OK alone still returns Ok on Escape, since Qt treats a lone button as the escape
    // button.
    return button == QMessageBox::NoButton ? QMessageBox::Cancel : button;
}

std::unique_ptr<QFileDialog> CreateFileDialog(QWidget *parent, const TFileDialogRequest &request)
{
    auto dialog = std::make_unique<QFileDialog>(parent, request.Title);
    dialog->setNameFilters(request.Filters);
    dialog->setDefaultSuffix(request.DefaultSuffix);
    if (request.Save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    // An absolute name such as /songs/a.mid sets both folder and selection, and Folder is ignored.
    // A plain a.mid is selected in Folder.
    const QFileInfo preset(request.FileName);
    if (!request.FileName.isEmpty() && preset.isAbsolute()) {
        dialog->setDirectory(preset.absolutePath());
        dialog->selectFile(preset.fileName());
    } else {
        // A folder that no longer exists is skipped, which leaves the dialog in its own starting
        // folder.
        if (!request.Folder.isEmpty() && QDir(request.Folder).exists())
            dialog->setDirectory(request.Folder);
        if (!request.FileName.isEmpty())
            dialog->selectFile(request.FileName);
    }
    return dialog;
}

std::optional<QString> RunFileDialog(QWidget *parent, const TFileDialogRequest &request)
{
    if (FileDialogHook())
        return FileDialogHook()(request);
    std::unique_ptr<QFileDialog> dialog = CreateFileDialog(parent, request);
    // The test for an empty list protects constFirst, which must not be called on one.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().constFirst();
}

bool RunPrintDialog(QWidget *parent)
{
    QPrinter printer;
    // This printer dies with the call, so only the confirmation reaches the caller and the chosen
    // settings are dropped.
    return RunPrintDialog(parent, printer);
}

bool RunPrintDialog(QWidget *parent, QPrinter &printer)
{
    // A hook gives only the yes or no; printer keeps the settings the caller gave it.
    if (PrintDialogHook())
        return PrintDialogHook()();
    QPrintDialog dialog(&printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

void SetMessageHook(TMessageHook hook)
{
    MessageHook() = std::move(hook);
}

void SetFileDialogHook(TFileDialogHook hook)
{
    FileDialogHook() = std::move(hook);
}

void SetPrintDialogHook(TPrintDialogHook hook)
{
    PrintDialogHook() = std::move(hook);
}

void SetDialogFrame(QWidget *dialog)
{
    // CustomizeWindowHint switches off Qt's default title bar hints, so each wanted one is named.
    // Changing the flags hides a visible window, so call this before the dialog is shown.
    dialog->setWindowFlags((dialog->windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) |
                           Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
}

void ShowDialogHelp(QWidget *dialog, const QString &topic)
{
    // Searching direct children only finds this dialog's own help window, which is reused for the
    // next topic, and not one belonging to a nested dialog.
    auto *help = dialog->findChild<THelpForm *>(QString(), Qt::FindDirectChildrenOnly);
    if (!help) {
        help = new THelpForm(dialog);
        // Closing the window deletes it, so a later request finds no child and builds a new one.
        help->setAttribute(Qt::WA_DeleteOnClose);
    }
    help->ShowTopic(topic);
}

TDialogButtons CreateDialogButtons(QDialog *dialog, bool withHelp)
{
    // The dialog is the parent and owns the buttons; the object names let them be found with
    // findChild.
    auto button = [dialog](const char *name, const QString &caption) {
        auto *b = new QPushButton(caption, dialog);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    TDialogButtons buttons;
    buttons.Ok = button("btnOk", QStringLiteral("OK"));
    buttons.Ok->setDefault(true);
    buttons.Cancel = button("btnCancel", QStringLiteral("Cancel"));
    QObject::connect(buttons.Ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(buttons.Cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The row has no parent yet: the caller must add it to the dialog's layout, which then owns
    // it.
    buttons.Row = new QHBoxLayout;
    buttons.Row->addStretch(1);
    buttons.Row->addWidget(buttons.Ok);
    buttons.Row->addWidget(buttons.Cancel);
    if (withHelp) {
        buttons.Help = button("btnHelp", QStringLiteral("&Help"));
        buttons.Row->addWidget(buttons.Help);
        QObject::connect(buttons.Help, &QPushButton::clicked, dialog, [dialog] {
            // ShowDialogHelp raises an exception for a topic without a page; the guard shows it as
            // a message and the dialog stays open.
            RunGuarded([dialog] {
                // The caption is read at each click, so a title set after the buttons were created
                // counts. Without a " - " the whole caption is the topic.
                ShowDialogHelp(dialog, dialog->windowTitle().section(QStringLiteral(" - "), 0, 0));
            });
        });
    }
    return buttons;
}
