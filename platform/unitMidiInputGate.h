// SPDX-License-Identifier: GPL-3.0-or-later
// The started/stopped state of one input device, shared by its delivering
// thread and the thread that starts and stops it. Stop waits for a delivery in
// progress, so that once it returns the handler's owner may change what the
// handler touches.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

class TMidiInputGate
{
public:
    // Starts delivering; time stamps count from now.
    void Start();
    // Stops delivering and waits until no other thread is inside Deliver.
    void Stop();
    bool Started() const;

    // Runs deliver(timeMs) when started, timeMs being the milliseconds since
    // Start; returns whether it ran. deliver runs without the gate's lock held.
    template <class F> bool Deliver(F &&deliver)
    {
        return DeliverAt(ElapsedMs(), static_cast<F &&>(deliver));
    }
    // The same with a time stamp chosen by the caller.
    template <class F> bool DeliverAt(uint32_t timeMs, F &&deliver)
    {
        const TMidiInputGate *outer = nullptr;
        if (!Enter(outer))
            return false;
        struct TLeave
        {
            TMidiInputGate *Gate;
            const TMidiInputGate *Outer;
            ~TLeave() { Gate->Leave(Outer); }
        } leave{this, outer};
        deliver(timeMs);
        return true;
    }

    // Milliseconds since the last Start (0 before any).
    uint32_t ElapsedMs() const;
    // Milliseconds from the last Start to when (0 when when lies before it,
    // or the gate has never been started).
    uint32_t ElapsedMsAt(std::chrono::steady_clock::time_point when) const;
    // When the gate was last started; nullopt while stopped.
    std::optional<std::chrono::steady_clock::time_point> StartedAt() const;

private:
    // Enter remembers in outer which gate this thread was delivering for
    // before, so that Stop called from inside a handler does not wait for itself.
    bool Enter(const TMidiInputGate *&outer);
    void Leave(const TMidiInputGate *outer);

    mutable std::mutex FMutex;
    std::condition_variable FIdle;
    bool FStarted = false;
    int FBusy = 0;
    std::chrono::steady_clock::time_point FStartTime{};
};
