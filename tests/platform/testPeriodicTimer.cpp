// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitClock.h"
#include "platform/unitPeriodicTimer.h"
#include "platform/unitPriority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = TPeriodicTimer::TClock;

void Sleep(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

// Waits (up to a generous limit) until condition holds; returns whether it did.
template <class F> bool WaitFor(F condition)
{
    auto limit = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        Sleep(1ms);
    }
    return true;
}

TEST(PeriodicTimer, NextDeadlineStaysOnTheScheduleAndSkipsMissedPasses)
{
    const TClock::time_point t0{};
    const struct
    {
        int DeadlineMs, NowMs, IntervalMs, NextMs;
    } cases[] = {
        {0, 1, 4, 4},    // on time
        {0, 3, 4, 4},    // a long pass, still before the next deadline
        {0, 4, 4, 8},    // exactly at the next deadline: that one is missed
        {0, 5, 4, 8},    // late by a little: next deadline of the schedule
        {0, 50, 4, 52},  // very late: no burst, the next deadline ahead
        {8, 16, 4, 20},
        {8, 9, 1, 10},
        {100, 1000, 7, 1003},
    };
    for (const auto &c : cases) {
        auto next = TPeriodicTimer::NextDeadline(t0 + std::chrono::milliseconds(c.DeadlineMs),
                                                 t0 + std::chrono::milliseconds(c.NowMs),
                                                 std::chrono::milliseconds(c.IntervalMs));
        EXPECT_EQ(next - t0, std::chrono::milliseconds(c.NextMs))
            << "deadline " << c.DeadlineMs << " now " << c.NowMs << " interval " << c.IntervalMs;
    }
}

// Times in microseconds from the schedule's start; interval 4 ms, so the
// first periodic pass is due at 4,000 and the merge window is 2,000.
TEST(PassSchedule, ARequestedPassSoonAfterThePeriodicOneDoesItsWork)
{
    const TClock::time_point t0{};
    auto at = [&](int64_t us) { return t0 + std::chrono::microseconds(us); };
    constexpr int64_t None = -1;
    const struct
    {
        int64_t RequestedUs, WakeUs;
    } wakes[] = {
        {None, 4000},    // nothing asked for: the periodic pass
        {3000, 3000},    // asked for before it
        {-500, -500},    // asked for in the past: at once
        {4000, 4000},    // both at once
        {4700, 4700},    // just after it: the periodic pass waits for the requested one
        {6000, 6000},    // at the end of the window
        {6001, 4000},    // beyond it: both
        {90000, 4000},
    };
    for (const auto &w : wakes) {
        TPassSchedule schedule(t0, 4ms);
        EXPECT_EQ(schedule.MergeWindow(), 2ms);
        const auto requested = w.RequestedUs == None ? TPassSchedule::NoRequest : at(w.RequestedUs);
        EXPECT_EQ(schedule.NextWake(requested), at(w.WakeUs)) << "requested " << w.RequestedUs;
    }

    const struct
    {
        int64_t PassUs, EndUs;
        bool Served;
        int64_t NextDeadlineUs;
    } passes[] = {
        {3000, 3100, true, 7000},   // a requested pass before the periodic one does its work
        {4700, 4800, true, 8700},   // and so does one merged with it
        {4000, 4200, false, 8000},  // a periodic pass keeps the schedule
        {4050, 13000, false, 16000}, // a long one skips the deadlines it missed
        {13000, 13100, true, 17000}, // a late requested one: an interval after it
    };
    for (const auto &p : passes) {
        TPassSchedule schedule(t0, 4ms);
        schedule.PassRan(at(p.PassUs), at(p.EndUs), p.Served);
        EXPECT_EQ(schedule.PeriodicDeadline(), at(p.NextDeadlineUs)) << "pass at " << p.PassUs;
    }
}

// With a periodic pass due every 40 ms and a request 10 ms after each one
// is due, the timer wakes only for the requests.
TEST(PeriodicTimer, APeriodicPassMergesWithARequestJustAfterIt)
{
    TPeriodicTimer timer;
    std::atomic<int> passes{0};
    std::vector<TClock::time_point> at(8);
    std::atomic<int64_t> firstRequestNs{0};
    ASSERT_TRUE(timer.Start(40, [&] {
        const int pass = passes++;
        if (pass < int(at.size()))
            at[size_t(pass)] = TClock::now();
        if (pass + 1 < int(at.size()))
            timer.WakeAt(TClock::now() + 50ms); // 10 ms after the next periodic pass would be due
    }));
    timer.WakeAt(TClock::now() + 50ms);
    firstRequestNs = (TClock::now() + 50ms).time_since_epoch().count();
    ASSERT_TRUE(WaitFor([&] { return passes >= int(at.size()); }));
    timer.Stop();
    EXPECT_GE(at[0].time_since_epoch().count(), firstRequestNs.load() - 1000000)
        << "the periodic pass 40 ms after the start was not left out";
    for (size_t i = 1; i < at.size(); ++i)
        EXPECT_GE(at[i] - at[i - 1], 49ms) << "pass " << i << " came before the request";
}

TEST(PeriodicTimer, CallsBackRepeatedlyUntilStopped)
{
    TPeriodicTimer timer;
    std::atomic<int> passes{0};
    std::thread::id callbackThread;
    ASSERT_TRUE(timer.Start(2, [&] {
        callbackThread = std::this_thread::get_id();
        ++passes;
    }));
    EXPECT_TRUE(timer.Running());
    EXPECT_TRUE(WaitFor([&] { return passes >= 10; }));
    timer.Stop();
    EXPECT_FALSE(timer.Running());
    EXPECT_NE(callbackThread, std::this_thread::get_id()); // a thread of its own
    const int atStop = passes;
    Sleep(30ms);
    EXPECT_EQ(passes, atStop) << "a pass ran after Stop returned";

    // It can be started again.
    ASSERT_TRUE(timer.Start(1, [&] { ++passes; }));
    EXPECT_TRUE(WaitFor([&] { return passes >= atStop + 3; }));
}

TEST(PeriodicTimer, RefusesABadIntervalOrASecondStart)
{
    TPeriodicTimer timer;
    EXPECT_FALSE(timer.Start(0, [] {}));
    EXPECT_FALSE(timer.Start(-4, [] {}));
    EXPECT_FALSE(timer.Running());
    ASSERT_TRUE(timer.Start(5, [] {}));
    EXPECT_FALSE(timer.Start(5, [] {}));
    timer.Stop();
    timer.Stop(); // harmless
}

TEST(PeriodicTimer, PassesNeverOverlap)
{
    TPeriodicTimer timer;
    std::atomic<int> inside{0}, overlaps{0}, passes{0};
    ASSERT_TRUE(timer.Start(1, [&] {
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        if (passes % 3 == 0)
            Sleep(5ms); // far longer than the interval
        ++passes;
        inside.fetch_sub(1);
    }));
    EXPECT_TRUE(WaitFor([&] { return passes >= 30; }));
    timer.Stop();
    EXPECT_EQ(overlaps, 0);
}

TEST(PeriodicTimer, ALatePassDoesNotBringABurstOfPasses)
{
    TPeriodicTimer timer;
    std::atomic<int> passes{0};
    TClock::time_point slowPassEnd{}, eighthPass{};
    ASSERT_TRUE(timer.Start(5, [&] {
        int pass = ++passes;
        if (pass == 3) {
            Sleep(100ms); // twenty deadlines go by
            slowPassEnd = TClock::now();
        }
        if (pass == 8)
            eighthPass = TClock::now();
    }));
    EXPECT_TRUE(WaitFor([&] { return passes >= 8; }));
    timer.Stop();
    // Passes 4 to 8 keep the 5 ms spacing; catching up would fire them at once.
    EXPECT_GE(eighthPass - slowPassEnd, 15ms);
}

TEST(PeriodicTimer, StopWaitsForThePassInProgress)
{
    TPeriodicTimer timer;
    std::atomic<bool> inside{false};
    std::atomic<int> finished{0};
    ASSERT_TRUE(timer.Start(1, [&] {
        inside = true;
        Sleep(50ms);
        inside = false;
        ++finished;
    }));
    ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
    timer.Stop();
    EXPECT_FALSE(inside);
    EXPECT_GE(finished, 1);
}

TEST(PeriodicTimer, DestructionWaitsForThePassInProgress)
{
    std::atomic<bool> inside{false};
    {
        TPeriodicTimer timer;
        ASSERT_TRUE(timer.Start(1, [&] {
            inside = true;
            Sleep(30ms);
            inside = false;
        }));
        ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
    }
    EXPECT_FALSE(inside);
}

TEST(PeriodicTimer, CallbackMayStopItsOwnTimer)
{
    TPeriodicTimer timer;
    std::atomic<int> passes{0};
    ASSERT_TRUE(timer.Start(1, [&] {
        if (++passes == 3)
            timer.Stop();
    }));
    EXPECT_TRUE(WaitFor([&] { return !timer.Running(); }));
    Sleep(20ms);
    EXPECT_EQ(passes, 3);
    // The ended thread is joined by the next start.
    ASSERT_TRUE(timer.Start(1, [&] { ++passes; }));
    EXPECT_TRUE(WaitFor([&] { return passes >= 5; }));
}

TEST(PeriodicTimer, BoostedTimerRunsAndGivesItsSchedulingBack)
{
    TPeriodicTimer timer;
    std::atomic<int> passes{0}, policy{-1};
    ASSERT_TRUE(timer.Start(
        2,
        [&] {
            policy = CurrentSchedulingPolicy();
            ++passes;
        },
        true));
    EXPECT_TRUE(WaitFor([&] { return passes >= 3; }));
    timer.Stop();
    // Real-time when the system allowed it, unchanged otherwise; never a failure.
    if (timer.Boosted())
        EXPECT_TRUE(policy == SCHED_FIFO || policy == SCHED_RR) << policy;
    else
        EXPECT_EQ(policy, CurrentSchedulingPolicy());
}

TEST(PeriodicTimer, WakeAtBringsAPassBetweenThePeriodicOnes)
{
    TPeriodicTimer timer;
    std::atomic<int> passes{0};
    std::atomic<int64_t> lastPassNs{0};
    ASSERT_TRUE(timer.Start(600000, [&] { // the first periodic pass is ten minutes away
        lastPassNs = TClock::now().time_since_epoch().count();
        ++passes;
    }));
    auto passTime = [&] { return TClock::time_point(TClock::duration(lastPassNs.load())); };

    TClock::time_point asked = TClock::now() + 20ms;
    timer.WakeAt(TClock::now() + 300s);
    timer.WakeAt(asked); // the earlier request counts
    ASSERT_TRUE(WaitFor([&] { return passes == 1; }));
    EXPECT_GE(passTime(), asked) << "a pass before the time asked for";
    EXPECT_LT(passTime(), asked + 200s) << "the later request was served instead";

    asked = TClock::now() - 1s; // already past: at once
    timer.WakeAt(asked);
    ASSERT_TRUE(WaitFor([&] { return passes == 2; }));
    Sleep(30ms);
    EXPECT_EQ(passes, 2) << "one request, one pass";
    timer.Stop();
    timer.WakeAt(TClock::now()); // not running: nothing happens, nothing breaks
    Sleep(10ms);
    EXPECT_EQ(passes, 2);
}

TEST(PeriodicTimer, TheCallbackCanAskForTheNextPass)
{
    TPeriodicTimer timer;
    std::atomic<int> passes{0};
    ASSERT_TRUE(timer.Start(600000, [&] {
        if (++passes < 5)
            timer.WakeAt(TClock::now() + 2ms);
    }));
    timer.WakeAt(TClock::now());
    EXPECT_TRUE(WaitFor([&] { return passes == 5; }));
    timer.Stop();
    EXPECT_EQ(passes, 5);
}

TEST(Clock, MillisecondClockNeverGoesBack)
{
    int64_t previousMs = MonotonicMs();
    int64_t previousUs = MonotonicUs();
    uint32_t previousTick = TimeGetTime();
    for (int i = 0; i < 1000; ++i) {
        int64_t ms = MonotonicMs();
        int64_t us = MonotonicUs();
        uint32_t tick = TimeGetTime();
        EXPECT_GE(ms, previousMs);
        EXPECT_GE(us, previousUs);
        EXPECT_LT(uint32_t(tick - previousTick), 1000u); // wraps in unsigned arithmetic only
        previousMs = ms;
        previousUs = us;
        previousTick = tick;
    }
    auto before = TimeGetTime();
    Sleep(20ms);
    EXPECT_GE(uint32_t(TimeGetTime() - before), 20u);
}

TEST(Clock, TimerResolutionIsAlwaysGranted)
{
    EXPECT_EQ(MinTimerResolution(), 1);
    EXPECT_TRUE(RequestTimerResolution(1));
    ReleaseTimerResolution(1);
    EXPECT_TRUE(RequestTimerResolution(MinTimerResolution()));
    ReleaseTimerResolution(MinTimerResolution());
}

} // namespace

// Without periodic passes the thread sleeps until a pass is asked for, and
// stops at once even while it sleeps without a deadline.
TEST(PeriodicTimer, StartedOnRequestItPassesOnlyWhenAsked)
{
    TPeriodicTimer timer;
    std::atomic<int> passes{0};
    ASSERT_TRUE(timer.StartOnRequest([&] { ++passes; }));
    Sleep(30ms);
    EXPECT_EQ(passes, 0);
    timer.WakeAt(TClock::now() + 5ms);
    ASSERT_TRUE(WaitFor([&] { return passes == 1; }));
    Sleep(30ms);
    EXPECT_EQ(passes, 1);
    EXPECT_FALSE(timer.StartOnRequest([] {}));
    timer.Stop();
    EXPECT_FALSE(timer.Running());
}
