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
