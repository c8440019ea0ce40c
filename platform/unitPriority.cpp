// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/unitPriority.h"

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <cstdint>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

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

std::atomic<bool> gRefused{false};

// The few functions of libsystemd's D-Bus client (sd-bus) RealtimeKit needs,
// declared as the library documents them. It is loaded, not linked: it is on
// every systemd desktop (where RealtimeKit runs), and the program needs no
// new build dependency for one method call. Qt's D-Bus module is not used
// because this runs on the playback thread, below the windows.
struct TSdBusError
{
    const char *Name;
    const char *Message;
    int NeedFree;
};
struct TSdBus
{
    int (*OpenSystem)(void **bus) = nullptr;
    int (*CallMethod)(void *bus, const char *destination, const char *path, const char *interface,
                      const char *member, TSdBusError *error, void **reply, const char *types, ...) = nullptr;
    int (*GetPropertyTrivial)(void *bus, const char *destination, const char *path, const char *interface,
                              const char *member, TSdBusError *error, char type, void *result) = nullptr;
    void *(*MessageUnref)(void *message) = nullptr;
    void *(*BusUnref)(void *bus) = nullptr;
    void (*ErrorFree)(TSdBusError *error) = nullptr;
    bool Complete = false;
};

const TSdBus &SdBus()
{
    static const TSdBus bus = [] {
        TSdBus b;
        void *library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return b;
        auto resolve = [library](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            return function != nullptr;
        };
        b.Complete = resolve(b.OpenSystem, "sd_bus_open_system") & resolve(b.CallMethod, "sd_bus_call_method") &
                     resolve(b.GetPropertyTrivial, "sd_bus_get_property_trivial") &
                     resolve(b.MessageUnref, "sd_bus_message_unref") & resolve(b.BusUnref, "sd_bus_unref") &
                     resolve(b.ErrorFree, "sd_bus_error_free");
        return b;
    }();
    return bus;
}

const char *const RtKitService = "org.freedesktop.RealtimeKit1";
const char *const RtKitPath = "/org/freedesktop/RealtimeKit1";

} // namespace

bool AskRealtimeKit(int priority)
{
    const TSdBus &sd = SdBus();
    if (!sd.Complete)
        return false;
    void *bus = nullptr;
    if (sd.OpenSystem(&bus) < 0 || !bus)
        return false;
    // RealtimeKit caps the priority it grants, and only grants it to a
    // process that limits its real-time CPU time (so that a runaway thread
    // cannot freeze the desktop): at most its own limit, 200 ms by default.
    TSdBusError error{};
    int32_t highest = 0;
    if (sd.GetPropertyTrivial(bus, RtKitService, RtKitPath, RtKitService, "MaxRealtimePriority", &error, 'i',
                              &highest) >= 0 &&
        highest > 0)
        priority = std::min(priority, int(highest));
    sd.ErrorFree(&error);
    int64_t maxTimeUs = 200000;
    error = {};
    sd.GetPropertyTrivial(bus, RtKitService, RtKitPath, RtKitService, "RTTimeUSecMax", &error, 'x', &maxTimeUs);
    sd.ErrorFree(&error);
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0 && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > rlim_t(maxTimeUs))) {
        limit.rlim_cur = limit.rlim_max = rlim_t(maxTimeUs);
        setrlimit(RLIMIT_RTTIME, &limit);
    }
    void *reply = nullptr;
    error = {};
    const int result = sd.CallMethod(bus, RtKitService, RtKitPath, RtKitService, "MakeThreadRealtime", &error, &reply,
                                     "tu", uint64_t(gettid()), uint32_t(priority));
    sd.ErrorFree(&error);
    if (reply)
        sd.MessageUnref(reply);
    sd.BusUnref(bus);
    return result >= 0;
}

void RefuseRealTimeForTesting(bool refuse) { gRefused = refuse; }

TSavedPriority BoostPriority()
{
    TSavedPriority saved;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &saved.Policy, &param) != 0)
        return saved;
    saved.Priority = param.sched_priority;
    if (saved.Policy == SCHED_FIFO || saved.Policy == SCHED_RR) {
        saved.RealTime = true; // already real-time: leave it as it is
        return saved;
    }
    if (gRefused.load())
        return saved;
    saved.Boosted = TrySetScheduling(SCHED_FIFO) || TrySetScheduling(SCHED_RR);
    if (!saved.Boosted)
        saved.Boosted = saved.ByRealtimeKit = AskRealtimeKit(PreferredPriority);
    saved.RealTime = saved.Boosted;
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
