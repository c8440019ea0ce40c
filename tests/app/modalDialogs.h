// Driving a modal dialog from a test: the test arranges what the user does
// in the dialog before the command that runs it, then runs the command. The
// action runs once the dialog of the expected kind is the active modal
// window; a dialog the action leaves open is rejected after five seconds so
// that a failing test cannot hang.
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

template <class TDialog>
class TModalDriver
{
public:
    // Runs action(dialog) when a TDialog becomes the active modal window.
    explicit TModalDriver(std::function<void(TDialog *)> action) : FAction(std::move(action))
    {
        FState = std::make_shared<TState>();
        Poll(FState, FAction);
    }
    ~TModalDriver() { FState->Cancelled = true; }

    // Whether the dialog appeared and the action ran.
    bool Ran() const { return FState->Ran; }

private:
    struct TState
    {
        bool Ran = false;
        bool Cancelled = false;
        QElapsedTimer Waiting;
    };

    static void Poll(std::shared_ptr<TState> state, std::function<void(TDialog *)> action)
    {
        if (!state->Waiting.isValid())
            state->Waiting.start();
        QTimer::singleShot(5, qApp, [state, action] {
            if (state->Cancelled || state->Ran)
                return;
            auto *dialog = qobject_cast<TDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) {
                if (state->Waiting.elapsed() < 10000)
                    Poll(state, action);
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

    std::function<void(TDialog *)> FAction;
    std::shared_ptr<TState> FState;
};

} // namespace AppTest
