// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// A clock a fixed 5 s ahead of the monotonic one whose first reading is
// followed by a pause, as when the thread reading it is preempted right
// after: the pause must not be taken for a difference of the clocks.
TEST(ClockDifference, APauseBetweenTheReadingsIsNotTakenForADifference)
{
    constexpr int64_t AheadUs = 5'000'000;
    int readings = 0;
    auto pausedOnce = [&] {
        const int64_t now = MonotonicUs() + AheadUs;
        if (readings++ == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return now;
    };
    const int64_t difference = ClockDifferenceUs(pausedOnce);
    EXPECT_GE(readings, 2) << "the reading beside the pause was not repeated";
    EXPECT_NEAR(difference, AheadUs, 200);
}

TEST(ClockDifference, TheSameClockDiffersByNothing)
{
    EXPECT_NEAR(ClockDifferenceUs([] { return MonotonicUs(); }), 0, 200);
}

} // namespace
