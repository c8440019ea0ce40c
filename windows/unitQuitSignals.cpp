// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/unitQuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// Carries a signal from its handler to the event loop: OnSignal writes one byte into a socket
// pair, the notifier wakes, and ReadSignal passes the number to FOnSignal. The sockets and earlier
// actions are file-wide because a signal handler receives no object pointer.
const int TQuitSignals::Signals[3] = {SIGINT, SIGTERM, SIGHUP};

namespace {

// The handler may do nothing but write the signal's number into a socket,
// which the user-interface thread reads.
int SignalSockets[2] = {-1, -1};
struct sigaction PreviousActions[3];

void OnSignal(int signal)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = ::write(SignalSockets[0], &number, 1);
    errno = saved;
}

} // namespace

TQuitSignals::TQuitSignals(std::function<void(int)> onSignal, QObject *parent)
    : QObject(parent), FOnSignal(std::move(onSignal))
{
    // On failure FNotifier stays null, the signals keep their earlier actions and the destructor
    // has nothing to undo.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalSockets) != 0)
        return;
    ::fcntl(SignalSockets[0], F_SETFL, O_NONBLOCK); // a full socket never blocks the handler
    FNotifier = new QSocketNotifier(SignalSockets[1], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TQuitSignals::ReadSignal);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(Signals[i], &action, &PreviousActions[i]);
}

TQuitSignals::~TQuitSignals()
{
    if (!FNotifier)
        return;
    // Restored before the sockets close, so that OnSignal cannot write to a closed descriptor.
    for (int i = 0; i < 3; ++i)
        ::sigaction(Signals[i], &PreviousActions[i], nullptr);
    delete FNotifier;
    ::close(SignalSockets[0]);
    ::close(SignalSockets[1]);
    SignalSockets[0] = SignalSockets[1] = -1;
}

void TQuitSignals::ReadSignal()
{
    unsigned char number = 0;
    // Takes one byte per wake-up; the notifier fires again while more are waiting.
    if (::read(SignalSockets[1], &number, 1) == 1 && FOnSignal)
        FOnSignal(number);
}
