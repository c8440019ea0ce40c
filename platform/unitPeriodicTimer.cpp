#include "platform/unitPeriodicTimer.h"

#include "platform/unitPriority.h"

#include <system_error>

TPeriodicTimer::~TPeriodicTimer()
{
    Stop();
}

bool TPeriodicTimer::Start(int intervalMs, std::function<void()> callback, bool boostPriority)
{
    if (intervalMs < 1 || Running())
        return false;
    Join(); // a thread that the callback asked to end
    if (FThread.joinable())
        return false; // restarting from inside its own last pass
    FCallback = std::move(callback);
    FStopping = false;
    FBoosted = false;
    try {
        FThread = std::thread(&TPeriodicTimer::Run, this, TClock::duration(std::chrono::milliseconds(intervalMs)),
                              boostPriority);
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

void TPeriodicTimer::Run(TClock::duration interval, bool boostPriority)
{
    TSavedPriority saved;
    if (boostPriority) {
        saved = BoostPriority();
        FBoosted = saved.Boosted;
    }
    TClock::time_point deadline = TClock::now() + interval;
    for (;;) {
        {
            std::unique_lock lock(FMutex);
            // steady_clock waits use CLOCK_MONOTONIC absolute deadlines.
            FWake.wait_until(lock, deadline, [this] { return FStopping.load(); });
            if (FStopping)
                break;
        }
        FCallback();
        deadline = NextDeadline(deadline, TClock::now(), interval);
    }
    RestorePriority(saved);
}
