// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitPriority.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace {

// High enough to run ahead of every normal thread, low enough to leave the
// audio servers (which use 70 and above) ahead of us.
constexpr int PreferredPriority = 20;

bool TrySetScheduling(int policy)
{
    int priority = std::clamp(PreferredPriority, sched_get_priority_min(policy), sched_get_priority_max(policy));
    sched_param param{};
    param.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), policy, &param) == 0)
        return true;
    // An unprivileged user may still be granted real-time priorities up to RLIMIT_RTPRIO.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0)
        return false;
    int allowed = limit.rlim_cur == RLIM_INFINITY ? priority : int(std::min<rlim_t>(limit.rlim_cur, rlim_t(priority)));
    param.sched_priority = std::max(allowed, sched_get_priority_min(policy));
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

} // namespace

TSavedPriority BoostPriority()
{
    TSavedPriority saved;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &saved.Policy, &param) != 0)
        return saved;
    saved.Priority = param.sched_priority;
    if (saved.Policy == SCHED_FIFO || saved.Policy == SCHED_RR)
        return saved; // already real-time: leave it as it is
    saved.Boosted = TrySetScheduling(SCHED_FIFO) || TrySetScheduling(SCHED_RR);
    return saved;
}

void RestorePriority(const TSavedPriority &saved)
{
    if (!saved.Boosted)
        return;
    sched_param param{};
    param.sched_priority = saved.Priority;
    pthread_setschedparam(pthread_self(), saved.Policy, &param);
}

int CurrentSchedulingPolicy()
{
    int policy = SCHED_OTHER;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    return policy;
}
