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
        EXPECT_EQ(saved.RealTime, saved.Boosted);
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

// Where neither the system nor RealtimeKit grants it, the thread keeps its
// scheduling and the answer says so (the program tells the user once).
TEST(Priority, ARefusedBoostLeavesTheThreadAsItWasAndSaysSo)
{
    std::thread worker([] {
        const TSchedule before = CurrentSchedule();
        RefuseRealTimeForTesting(true);
        const TSavedPriority saved = BoostPriority();
        RefuseRealTimeForTesting(false);
        EXPECT_FALSE(saved.Boosted);
        EXPECT_FALSE(saved.RealTime);
        EXPECT_FALSE(saved.ByRealtimeKit);
        EXPECT_EQ(CurrentSchedule().Policy, before.Policy);
        RestorePriority(saved);
        EXPECT_EQ(CurrentSchedule().Policy, before.Policy);
    });
    worker.join();
}

// RealtimeKit's answer, on whatever this machine has: a grant makes the
// thread real-time; a refusal (no system bus, no RealtimeKit, or a no)
// leaves it as it was. Either way nothing is printed and nothing hangs.
TEST(Priority, RealtimeKitGrantsOrLeavesTheThreadAsItWas)
{
    std::thread worker([] {
        const TSchedule before = CurrentSchedule();
        testing::internal::CaptureStderr();
        const bool granted = AskRealtimeKit(5);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (granted) {
            EXPECT_TRUE(CurrentSchedulingPolicy() == SCHED_FIFO || CurrentSchedulingPolicy() == SCHED_RR);
            TSavedPriority saved;
            saved.Policy = before.Policy;
            saved.Priority = before.Priority;
            saved.Boosted = true;
            RestorePriority(saved);
        }
        EXPECT_EQ(CurrentSchedule().Policy, before.Policy);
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
