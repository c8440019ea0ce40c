// Answers a modal dialog that a command opens with exec(): the test says
// what to do with the dialog once it is up, then runs the command.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace AppTest {

// The next modal dialog of class TDialog that becomes active is handed to
// act (which should close it). When none shows within about two seconds the
// test fails and whatever modal window is up is rejected, so that the test
// cannot hang.
template <class TDialog>
void WhenModal(std::function<void(TDialog &)> act)
{
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, tries, poll] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<TDialog *>(modal)) {
            act(*dialog);
            *poll = nullptr;   // breaks the cycle of the shared function
            return;
        }
        if (++*tries > 200) {
            ADD_FAILURE() << "the expected modal dialog did not show";
            if (auto *other = qobject_cast<QDialog *>(modal))
                other->reject();
            *poll = nullptr;
            return;
        }
        QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(0, *poll);
}

} // namespace AppTest
