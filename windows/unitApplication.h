// SPDX-License-Identifier: GPL-3.0-or-later
// The application object and its error display. An exception that no
// command catches ends up here: its message is shown in a message box and
// the program carries on with the next event, as the desktop user expects.
#pragma once

#include <QApplication>

#include <exception>
#include <functional>

// Shows the message of the exception in flight (call from a catch block) in
// an error box with an OK button.
void ShowException(const std::exception &error);
void ShowUnknownException();

// Runs command; an exception it raises is shown by ShowException instead of
// leaving. Commands started from menus and buttons run through this so that
// an error never unwinds through the toolkit's own frames.
void RunGuarded(const std::function<void()> &command);

// Runs one event delivery; an exception that escapes it is shown and the
// event counts as not handled (false). The application's notify uses it.
template <class TDeliver>
bool DeliverGuarded(TDeliver &&deliver)
{
    try {
        return deliver();
    } catch (const std::exception &error) {
        ShowException(error);
    } catch (...) {
        ShowUnknownException();
    }
    return false;
}

class TQuarvelApplication : public QApplication
{
    Q_OBJECT

public:
    TQuarvelApplication(int &argc, char **argv);

    // Delivers the event; an exception that escapes its handler is shown and
    // the event counts as not handled.
    bool notify(QObject *receiver, QEvent *event) override;
};
