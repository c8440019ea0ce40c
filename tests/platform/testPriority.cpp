// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitPriority.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <thread>

namespace {

struct TSchedule
{
    int Policy = -1;
    int Priority = -1;
};

TSchedule CurrentSchedule()
{
    TSchedule schedule;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &schedule.Policy, &param);
    schedule.Priority = param.sched_priority;
    return schedule;
}

// Runs on a thread of its own, so the test thread keeps its scheduling.
TEST(Priority, BoostRaisesWhenAllowedAndRestoreGivesTheOldSchedulingBack)
{
    std::thread worker([] {
        const TSchedule before = CurrentSchedule();
        const TSavedPriority saved = BoostPriority();
        const TSchedule boosted = CurrentSchedule();
        EXPECT_EQ(saved.Policy, before.Policy);
        EXPECT_EQ(saved.Priority, before.Priority);
        if (saved.Boosted) {
            EXPECT_TRUE(boosted.Policy == SCHED_FIFO || boosted.Policy == SCHED_RR);
            EXPECT_GE(boosted.Priority, 1);
        } else {
            EXPECT_EQ(boosted.Policy, before.Policy); // silently unchanged
            EXPECT_EQ(boosted.Priority, before.Priority);
        }
        RestorePriority(saved);
        const TSchedule after = CurrentSchedule();
        EXPECT_EQ(after.Policy, before.Policy);
        EXPECT_EQ(after.Priority, before.Priority);
        EXPECT_EQ(CurrentSchedulingPolicy(), before.Policy);
    });
    worker.join();
}

TEST(Priority, RestoringWithoutABoostChangesNothing)
{
    const TSchedule before = CurrentSchedule();
    RestorePriority(TSavedPriority{});
    const TSchedule after = CurrentSchedule();
    EXPECT_EQ(after.Policy, before.Policy);
    EXPECT_EQ(after.Priority, before.Priority);
}

} // namespace
