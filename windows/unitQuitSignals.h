// SPDX-License-Identifier: GPL-3.0-or-later
// Ends the program in an orderly way when it is asked to stop from outside:
// SIGINT (Ctrl+C in the terminal that started it), SIGTERM (a plain kill,
// the end of the session) and SIGHUP (that terminal closing). Without this
// the process would die on the spot, leaving the notes it played sounding on
// external devices. The signal is handed to the user-interface thread, which
// leaves the event loop; the main window is then destroyed as on any exit,
// releasing every note and resetting the devices.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

class TQuitSignals : public QObject
{
    Q_OBJECT

public:
    // onSignal runs on the user-interface thread with the signal's number,
    // once per signal received. Only one object may exist at a time.
    explicit TQuitSignals(std::function<void(int)> onSignal, QObject *parent = nullptr);
    // Puts the earlier handlers back.
    ~TQuitSignals() override;

    // The signals handled.
    static const int Signals[3];

private:
    void ReadSignal();

    std::function<void(int)> FOnSignal;
    QSocketNotifier *FNotifier = nullptr;
};
