// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitMidiInputGate.h"

namespace {
// The gate whose handler this thread is running, if any.
thread_local const TMidiInputGate *tlsDelivering = nullptr;
} // namespace

// Starting a gate that is already started only moves the zero of its time stamps; deliveries in
// progress stay counted in FBusy.
void TMidiInputGate::Start()
{
    std::lock_guard lock(FMutex);
    FStartTime = std::chrono::steady_clock::now();
    FStarted = true;
}

void TMidiInputGate::Stop()
{
    std::unique_lock lock(FMutex);
    // Cleared before the wait, so Enter refuses newcomers and FBusy can only fall until the next
    // Start.
    FStarted = false;
    // A handler that stops its own device must not wait for itself.
    const int own = tlsDelivering == this ? 1 : 0;
    // The wait gives up FMutex while it sleeps, which lets Leave lower FBusy. With this thread's
    // handler and one other inside, FBusy is 2 and own is 1, so Stop waits for the other alone.
    FIdle.wait(lock, [&] { return FBusy <= own; });
}

bool TMidiInputGate::Started() const
{
    std::lock_guard lock(FMutex);
    return FStarted;
}

uint32_t TMidiInputGate::ElapsedMs() const
{
    std::chrono::steady_clock::time_point start;
    {
        std::lock_guard lock(FMutex);
        if (!FStarted)
            return 0;
        start = FStartTime;
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

uint32_t TMidiInputGate::ElapsedMsAt(std::chrono::steady_clock::time_point when) const
{
    std::chrono::steady_clock::time_point start;
    {
        std::lock_guard lock(FMutex);
        start = FStartTime;
    }
    if (when <= start)
        return 0;
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(when - start).count());
}

std::optional<std::chrono::steady_clock::time_point> TMidiInputGate::StartedAt() const
{
    std::lock_guard lock(FMutex);
    if (!FStarted)
        return std::nullopt;
    return FStartTime;
}

bool TMidiInputGate::Enter(const TMidiInputGate *&outer)
{
    // Test and count share one lock: either Stop sees this delivery in FBusy, or the delivery sees
    // the gate stopped.
    std::lock_guard lock(FMutex);
    if (!FStarted)
        return false;
    ++FBusy;
    outer = tlsDelivering;
    tlsDelivering = this;
    return true;
}

void TMidiInputGate::Leave(const TMidiInputGate *outer)
{
    tlsDelivering = outer;
    std::lock_guard lock(FMutex);
    --FBusy;
    // Notified under the lock, so a waiting Stop cannot return before FIdle has been used.
    FIdle.notify_all();
}
