// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitPeriodicTimer.h"

#include "platform/unitPriority.h"

#include <algorithm>
#include <sys/prctl.h>
#include <system_error>

TPeriodicTimer::~TPeriodicTimer()
{
    Stop();
}

bool TPeriodicTimer::Start(int intervalMs, std::function<void()> callback, bool boostPriority)
{
    if (intervalMs < 1)
        return false;
    return Launch(std::chrono::milliseconds(intervalMs), std::move(callback), boostPriority);
}

bool TPeriodicTimer::StartOnRequest(std::function<void()> callback, bool boostPriority)
{
    return Launch(TClock::duration::zero(), std::move(callback), boostPriority);
}

bool TPeriodicTimer::Launch(TClock::duration interval, std::function<void()> callback, bool boostPriority)
{
    if (Running())
        return false;
    Join(); // a thread that the callback asked to end
    if (FThread.joinable())
        return false; // restarting from inside its own last pass
    FCallback = std::move(callback);
    FStopping = false;
    FBoosted = false;
    FRealTimeRefused = false;
    FPasses = 0;
    // FThread is set under the lock the thread takes before its first pass,
    // so that a callback that stops its own timer finds it set.
    std::lock_guard lock(FMutex);
    FWakeAt = TPassSchedule::NoRequest;
    try {
        FThread = std::thread(&TPeriodicTimer::Run, this, interval, boostPriority);
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void TPeriodicTimer::Stop()
{
    if (!FThread.joinable())
        return;
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FWake.notify_all();
    if (FThread.get_id() == std::this_thread::get_id())
        return; // asked from inside a pass: the thread ends after it
    Join();
}

void TPeriodicTimer::WakeAt(TClock::time_point time)
{
    {
        std::lock_guard lock(FMutex);
        if (time >= FWakeAt)
            return;
        FWakeAt = time;
    }
    FWake.notify_all();
}

void TPeriodicTimer::Join()
{
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

TPeriodicTimer::TClock::time_point TPeriodicTimer::NextDeadline(TClock::time_point deadline, TClock::time_point now,
                                                                TClock::duration interval)
{
    TClock::time_point next = deadline + interval;
    if (next > now)
        return next;
    // Late by one interval or more: skip the missed passes but stay on the schedule.
    auto missed = (now - next) / interval + 1;
    return next + missed * interval;
}

TPassSchedule::TPassSchedule(TClock::time_point start, TClock::duration interval)
    : FInterval(interval), FDeadline(start + interval)
{
}

TPassSchedule::TClock::time_point TPassSchedule::NextWake(TClock::time_point requested) const
{
    if (requested == NoRequest || requested - FDeadline > MergeWindow())
        return FDeadline;
    return requested;
}

void TPassSchedule::PassRan(TClock::time_point passStart, TClock::time_point now, bool servedRequest)
{
    if (servedRequest)
        FDeadline = passStart + FInterval;
    else if (now >= FDeadline)
        FDeadline = TPeriodicTimer::NextDeadline(FDeadline, now, FInterval);
}

void TPeriodicTimer::Run(TClock::duration interval, bool boostPriority)
{
    TSavedPriority saved;
    if (boostPriority) {
        saved = BoostPriority();
        FBoosted = saved.Boosted;
        FRealTimeRefused = !saved.RealTime;
    }
    // Wake at the deadline itself rather than up to 50 microseconds later,
    // the kernel's default slack for a normal thread.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const bool periodic = interval > TClock::duration::zero();
    TPassSchedule schedule(TClock::now(), periodic ? interval : TClock::duration(std::chrono::milliseconds(1)));
    auto nextWake = [&] { return periodic ? schedule.NextWake(FWakeAt) : FWakeAt; };
    for (;;) {
        bool servesRequest;
        {
            std::unique_lock lock(FMutex);
            for (;;) {
                const TClock::time_point wake = nextWake();
                if (wake == TPassSchedule::NoRequest) {
                    // Nothing asked for: sleep until a request or the stop.
                    FWake.wait(lock, [&] { return FStopping.load() || FWakeAt != TPassSchedule::NoRequest; });
                    if (FStopping)
                        break;
                    continue;
                }
                // steady_clock waits use CLOCK_MONOTONIC absolute deadlines.
                // A request that moves the wake-up (earlier, or later when
                // the periodic pass can wait for it) wakes the thread to
                // sleep again, until then.
                if (!FWake.wait_until(lock, wake,
                                      [&] { return FStopping.load() || nextWake() != wake; }))
                    break;
                if (FStopping)
                    break;
            }
            if (FStopping)
                break;
            servesRequest = FWakeAt <= TClock::now();
            if (servesRequest)
                FWakeAt = TPassSchedule::NoRequest;
        }
        const TClock::time_point passStart = TClock::now();
        FPasses.fetch_add(1, std::memory_order_relaxed);
        FCallback();
        schedule.PassRan(passStart, TClock::now(), servesRequest);
    }
    RestorePriority(saved);
}
