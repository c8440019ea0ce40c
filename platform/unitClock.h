// SPDX-License-Identifier: GPL-3.0-or-later
// The program's clocks and timer resolution. All clocks are monotonic
// (steady_clock, CLOCK_MONOTONIC on Linux): they never jump with the wall clock.
#pragma once

#include <chrono>
#include <cstdint>

// Milliseconds since an arbitrary fixed point, wrapping at 2^32 like the
// millisecond clock the player measures its passes with: differences of two
// readings are right across the wrap when taken in unsigned arithmetic.
inline uint32_t TimeGetTime()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Milliseconds and microseconds of the same clock, without wrapping.
inline int64_t MonotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
inline int64_t MonotonicUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The difference between another microsecond clock that runs at the same
// rate (JACK's, say) and MonotonicUs. Two clocks can only be read one after
// the other, and a thread preempted between the readings would take the
// time it was away for a difference of the clocks (and place everything it
// converts that much early or late). So the other clock is read between two
// monotonic readings, and read again while those lie far apart.
template <class TClockUs> int64_t ClockDifferenceUs(TClockUs otherClockUs)
{
    constexpr int64_t CloseUs = 20;
    int64_t difference = 0;
    int64_t widest = INT64_MAX;
    for (int attempt = 0; attempt < 8 && widest > CloseUs; ++attempt) {
        const int64_t before = MonotonicUs();
        const int64_t other = int64_t(otherClockUs());
        const int64_t after = MonotonicUs();
        if (after - before < widest) {
            widest = after - before;
            difference = other - (before + (after - before) / 2);
        }
    }
    return difference;
}

// The finest timer resolution in milliseconds. Linux timers are already
// precise to well below a millisecond, so a resolution is never refused and
// requesting one changes nothing; the calls keep the player's start and stop
// symmetrical.
inline constexpr int MinTimerResolution() { return 1; }
inline bool RequestTimerResolution(int /*milliseconds*/) { return true; }
inline void ReleaseTimerResolution(int /*milliseconds*/) {}
