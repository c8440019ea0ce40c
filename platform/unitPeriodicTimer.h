// SPDX-License-Identifier: GPL-3.0-or-later
// A periodic timer on a thread of its own: calls a callback every N
// milliseconds at absolute deadlines on the monotonic clock, so that the
// interval does not drift by the time a pass takes.
//
// Besides the periodic passes, anyone (the callback too) can ask for a pass
// at a given moment (WakeAt): the player asks for one when the next event
// falls due. Such a pass counts as a periodic one: the next periodic pass
// comes one interval after it, so that there is a pass at least every
// interval and no more passes than the requests need. A periodic pass due
// shortly before a requested one (within half an interval) is left out and
// the requested pass does its work, so that a song whose events come a
// little more than an interval apart does not cost two wake-ups per event;
// the periodic work is then at most half an interval late.
// TPassSchedule holds these rules, apart from the thread.
//
// Passes never overlap (one thread runs them one after another). A pass that
// runs late does not make the timer fire a burst of catch-up passes: missed
// deadlines are skipped and the next pass comes at the next deadline of the
// schedule that is still ahead. The callback measures the time that really
// passed itself (TimeGetTime), so nothing is lost by a skipped pass.
// Nothing on the timer thread allocates; it takes only its own lock, and that
// only around its sleep and in WakeAt.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// When the timer's passes come: the periodic schedule, and the passes asked
// for merged into it. The timer thread sleeps until NextWake and tells
// PassRan about each pass; tests play the same rules on a clock of their own.
class TPassSchedule
{
public:
    using TClock = std::chrono::steady_clock;
    static constexpr TClock::time_point NoRequest = TClock::time_point::max();

    // The first periodic pass one interval after start.
    TPassSchedule(TClock::time_point start, TClock::duration interval);

    // The moment of the next pass, when the earliest pass asked for is at
    // requested (NoRequest: none): the periodic deadline, or the requested
    // moment when it comes before, or so soon after that the periodic pass
    // can wait for it (MergeWindow).
    TClock::time_point NextWake(TClock::time_point requested) const;
    // After a pass that began at passStart and ended at now. A pass that
    // served a request did the periodic work too: the next periodic pass
    // comes one interval after it. Otherwise the schedule goes on from the
    // periodic deadline, skipping those already missed (NextDeadline).
    void PassRan(TClock::time_point passStart, TClock::time_point now, bool servedRequest);

    TClock::time_point PeriodicDeadline() const { return FDeadline; }
    TClock::duration MergeWindow() const { return FInterval / 2; }

private:
    TClock::duration FInterval;
    TClock::time_point FDeadline;
};

class TPeriodicTimer
{
public:
    using TClock = std::chrono::steady_clock;

    TPeriodicTimer() = default;
    TPeriodicTimer(const TPeriodicTimer &) = delete;
    TPeriodicTimer &operator=(const TPeriodicTimer &) = delete;
    // Stops the timer, waiting for a pass in progress. Must not run on the
    // timer's own thread (from inside the callback).
    ~TPeriodicTimer();

    // Starts calling callback every intervalMs milliseconds (at least 1), the
    // first call one interval from now. With boostPriority the timer thread
    // asks for real-time scheduling (BoostPriority) and gives it back when it
    // ends. Returns false, and changes nothing, when the timer is already
    // running, the interval is below 1 or the thread cannot be started.
    // Call from the thread that owns the timer.
    bool Start(int intervalMs, std::function<void()> callback, bool boostPriority = false);
    // Starts the timer without periodic passes: the thread sleeps until a
    // pass is asked for (WakeAt) and wakes for nothing else. Otherwise as Start.
    bool StartOnRequest(std::function<void()> callback, bool boostPriority = false);

    // Stops the timer: no pass starts after Stop returns, and a pass in
    // progress has finished. Because it waits for that pass, do not call it
    // while holding a lock the callback takes (a pass blocked on that lock
    // would never finish). Does nothing when not running. Called from the
    // callback itself, it only asks the thread to end; the thread is joined
    // by the next Start, Stop or the destructor.
    void Stop();

    // Asks for a pass at time, or at once when time has passed, besides the
    // periodic ones. Of several requests the earliest counts; a pass serves
    // every request whose time has come. Any thread, the callback included;
    // a request made while the timer is not running is forgotten at Start.
    void WakeAt(TClock::time_point time);

    bool Running() const { return FThread.joinable() && !FStopping.load(); }
    // Whether the timer thread got the real-time scheduling it asked for
    // (known once the first pass has run).
    bool Boosted() const { return FBoosted.load(); }
    // Whether the timer thread asked for real-time scheduling and neither
    // the system nor RealtimeKit granted it (known once the thread has
    // asked, before its first pass).
    bool RealTimeRefused() const { return FRealTimeRefused.load(); }
    // How many passes ran since the last Start (for measurements: every pass
    // is a wake-up of the timer thread, and wake-ups are what playback costs).
    uint64_t Passes() const { return FPasses.load(std::memory_order_relaxed); }

    // The deadline of the pass after the one due at deadline, when the clock
    // reads now after that pass: deadline + interval, or, when that is not
    // ahead of now any more, the first deadline of the same schedule after now.
    static TClock::time_point NextDeadline(TClock::time_point deadline, TClock::time_point now,
                                           TClock::duration interval);

private:
    bool Launch(TClock::duration interval, std::function<void()> callback, bool boostPriority);
    // interval zero: passes only when asked for.
    void Run(TClock::duration interval, bool boostPriority);
    void Join();

    std::function<void()> FCallback;
    std::thread FThread;
    std::atomic<bool> FStopping{false};
    std::atomic<bool> FBoosted{false};
    std::atomic<bool> FRealTimeRefused{false};
    std::atomic<uint64_t> FPasses{0};
    std::mutex FMutex; // guards the sleep and FWakeAt, so that Stop and WakeAt can wake the thread at once
    std::condition_variable FWake;
    TClock::time_point FWakeAt = TPassSchedule::NoRequest; // the earliest pass asked for by WakeAt
};
