// SPDX-License-Identifier: GPL-3.0-or-later
// The window's handling of the signals that ask the program to stop.
#include "windows/unitQuitSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include <unistd.h>

namespace {
// Processes events until count signals have arrived or a generous time has passed.
void WaitForSignals(const std::vector<int> &received, size_t count)
{
    QElapsedTimer timer;
    timer.start();
    while (received.size() < count && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
} // namespace

TEST(QuitSignals, InterruptTerminateAndHangUpReachTheUserInterfaceThread)
{
    std::vector<int> received;
    {
        TQuitSignals quitSignals([&](int signal) { received.push_back(signal); });
        for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
            ASSERT_EQ(::kill(::getpid(), signal), 0);
            WaitForSignals(received, received.size() + 1);
        }
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
    // The earlier handlers are back once the object is gone.
    for (int signal : TQuitSignals::Signals) {
        struct sigaction now = {};
        sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
}
