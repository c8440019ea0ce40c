// SPDX-License-Identifier: GPL-3.0-or-later
// The program's message boxes, file dialogs and printer dialog, all run
// through one place so that tests can answer them: a test installs a hook
// that receives each request and returns the user's answer instead of
// showing a modal window.
//
// User-interface thread only.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QFileDialog;
class QHBoxLayout;
class QPushButton;
class QPrintDialog;
class QPrinter;
class QWidget;

// The title of the program, its window captions and its message boxes.
inline const QString ApplicationTitle = QStringLiteral("Quarvel 3.0");

struct TMessageRequest
{
    QMessageBox::Icon Icon = QMessageBox::Information;
    QString Text;
    QString Caption;   // empty: the application title
    QMessageBox::StandardButtons Buttons = QMessageBox::Ok;
    QMessageBox::StandardButton DefaultButton = QMessageBox::NoButton;
    // Escape and the box's close button answer Cancel even where the box
    // shows no Cancel button; otherwise a box with No takes them for No.
    // For questions whose No throws something away.
    bool CloseCancels = false;
};

struct TFileDialogRequest
{
    QString Title;
    QString DefaultSuffix;    // without the dot
    QStringList Filters;      // Qt filter syntax, one entry each
    bool Save = false;        // a save dialog (asks before overwriting)
    QString FileName;         // preset file name, may include a folder
    QString Folder;           // initial folder when FileName has none
};

using TMessageHook = std::function<QMessageBox::StandardButton(const TMessageRequest &request)>;
using TFileDialogHook = std::function<std::optional<QString>(const TFileDialogRequest &request)>;
using TPrintDialogHook = std::function<bool()>;

// Shows the message box modally and returns the button that closed it;
// QMessageBox::Cancel (or the escape button) when it was closed otherwise.
QMessageBox::StandardButton MessageDlg(QWidget *parent, const TMessageRequest &request);
// The box itself, whatever hook is set: what MessageDlg does without one.
QMessageBox::StandardButton RunMessageBox(QWidget *parent, const TMessageRequest &request);
// The box MessageDlg shows, not yet run.
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget *parent, const TMessageRequest &request);

// Runs the file dialog; the chosen file, or nothing when cancelled.
std::optional<QString> RunFileDialog(QWidget *parent, const TFileDialogRequest &request);
// The dialog RunFileDialog runs, not yet shown.
std::unique_ptr<QFileDialog> CreateFileDialog(QWidget *parent, const TFileDialogRequest &request);

// Runs the printer dialog; true when confirmed. Nothing is printed.
bool RunPrintDialog(QWidget *parent);
// Runs the printer dialog on printer, which then holds the user's choice
// (a printer or a PDF file); true when confirmed.
bool RunPrintDialog(QWidget *parent, QPrinter &printer);

// Test hooks: while set, the hook answers instead of a modal window.
// Passing an empty function restores the real dialogs.
void SetMessageHook(TMessageHook hook);
void SetFileDialogHook(TFileDialogHook hook);
void SetPrintDialogHook(TPrintDialogHook hook);

// A dialog's frame: a title bar with a close button, and no minimise or
// maximise buttons (a dialog is neither). Other flags are kept.
void SetDialogFrame(QWidget *dialog);

// The help page of topic, in a help window that belongs to dialog: while a
// modal dialog runs, no other window takes the user's input. Raises
// EQuarvel when there is no page for the topic.
void ShowDialogHelp(QWidget *dialog, const QString &topic);

// The closing buttons of a dialog, right-aligned in one row: "OK" (the
// default button, accepts), "Cancel" (rejects) and, when asked for, "&Help",
// named btnOk, btnCancel and btnHelp. Help is null when not asked for; it
// shows the help page named by the dialog's caption (up to any " - ", so
// "Track Properties - Track 3" shows "Track Properties").
struct TDialogButtons
{
    QPushButton *Ok = nullptr;
    QPushButton *Cancel = nullptr;
    QPushButton *Help = nullptr;
    QHBoxLayout *Row = nullptr;
};
TDialogButtons CreateDialogButtons(QDialog *dialog, bool withHelp);
