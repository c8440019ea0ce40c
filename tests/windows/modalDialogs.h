// SPDX-License-Identifier: GPL-3.0-or-later
// Driving a modal dialog from a test: the test arranges what the user does
// in the dialog before the command that runs it (exec()), then runs the
// command. The action runs once the dialog of the expected kind is the
// active modal window; a dialog the action leaves open is rejected after
// five seconds so that a failing test cannot hang.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace AppTest {

namespace Detail {

struct TModalWait
{
    bool Ran = false;
    bool Cancelled = false;
    bool MustShow = false; // a dialog that never shows fails the test
    QElapsedTimer Waiting;
};

// Polls until a visible TDialog is the active modal window, then runs action
// on it once.
template <class TDialog>
void PollForModal(std::shared_ptr<TModalWait> state, std::function<void(TDialog *)> action)
{
    if (!state->Waiting.isValid())
        state->Waiting.start();
    QTimer::singleShot(5, qApp, [state, action] {
        if (state->Cancelled || state->Ran)
            return;
        QWidget *modal = QApplication::activeModalWidget();
        auto *dialog = qobject_cast<TDialog *>(modal);
        if (!dialog || !dialog->isVisible()) {
            if (state->Waiting.elapsed() < 10000) {
                PollForModal(state, action);
            } else if (state->MustShow) {
                // Whatever else is up is closed so that the test cannot hang.
                ADD_FAILURE() << "the expected modal dialog did not show";
                if (auto *other = qobject_cast<QDialog *>(modal))
                    other->reject();
            }
            return;
        }
        state->Ran = true;
        QPointer<TDialog> watch(dialog);
        action(dialog);
        // A dialog still open well after the action is closed, failing.
        QTimer::singleShot(5000, qApp, [watch] {
            if (watch && watch->isVisible()) {
                ADD_FAILURE() << "the dialog stayed open";
                watch->reject();
            }
        });
    });
}

} // namespace Detail

// Runs an action on the next TDialog for as long as the driver lives; the
// test checks Ran() afterwards.
template <class TDialog>
class TModalDriver
{
public:
    // Runs action(dialog) when a TDialog becomes the active modal window.
    explicit TModalDriver(std::function<void(TDialog *)> action) : FState(std::make_shared<Detail::TModalWait>())
    {
        Detail::PollForModal<TDialog>(FState, std::move(action));
    }
    ~TModalDriver() { FState->Cancelled = true; }

    // Whether the dialog appeared and the action ran.
    bool Ran() const { return FState->Ran; }

private:
    std::shared_ptr<Detail::TModalWait> FState;
};

// The next TDialog that becomes the active modal window is handed to act
// (which should close it); a dialog that never shows fails the test.
template <class TDialog>
void WhenModal(std::function<void(TDialog &)> act)
{
    auto state = std::make_shared<Detail::TModalWait>();
    state->MustShow = true;
    Detail::PollForModal<TDialog>(state, [act](TDialog *dialog) { act(*dialog); });
}

} // namespace AppTest
