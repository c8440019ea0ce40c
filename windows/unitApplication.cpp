// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/unitApplication.h"

#include "windows/unitDialogs.h"
#include "windows/unitIcons.h"

// Turns exceptions into modal error boxes and keeps them away from the toolkit at two levels.
// RunGuarded wraps a single command, while notify wraps each event delivery through DeliverGuarded
// and so catches what a handler lets through. Both end in ShowException or ShowUnknownException,
// which go through MessageDlg and therefore obey its hook.
void ShowException(const std::exception &error)
{
    TMessageRequest request;
    request.Icon = QMessageBox::Critical;
    // The message bytes are read as UTF-8, so exceptions must carry their text in that encoding.
    request.Text = QString::fromUtf8(error.what());
    request.Buttons = QMessageBox::Ok;
    MessageDlg(QApplication::activeWindow(), request);
}

void ShowUnknownException()
{
    TMessageRequest request;
    request.Icon = QMessageBox::Critical;
    request.Text = QStringLiteral("Unknown error");
    request.Buttons = QMessageBox::Ok;
    MessageDlg(QApplication::activeWindow(), request);
}

void RunGuarded(const std::function<void()> &command)
{
    try {
        command();
    } catch (const std::exception &error) {
        ShowException(error);
    } catch (...) {
        ShowUnknownException();
    }
}

TQuarvelApplication::TQuarvelApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setApplicationName(ApplicationTitle);
    setWindowIcon(Icons::Application());
}

bool TQuarvelApplication::notify(QObject *receiver, QEvent *event)
{
    return DeliverGuarded([&] { return QApplication::notify(receiver, event); });
}
