// SPDX-License-Identifier: GPL-3.0-or-later
// Real-time scheduling for the playback timer thread, so that passes stay on
// time on a busy machine. Asked for directly (SCHED_FIFO, where privilege or
// RLIMIT_RTPRIO allows it), else from RealtimeKit over the system D-Bus,
// which grants it to ordinary desktop users. Where neither grants it, the
// thread simply keeps its scheduling.
#pragma once

// The scheduling a thread had before BoostPriority, to put back afterwards.
struct TSavedPriority
{
    int Policy = 0;   // SCHED_OTHER, ...
    int Priority = 0; // its static priority (0 for the normal policies)
    bool Boosted = false; // whether BoostPriority changed anything
    bool ByRealtimeKit = false; // RealtimeKit granted it
    bool RealTime = false; // the thread runs real-time now (it already did, or was granted it)
};

// Raises the calling thread to SCHED_FIFO, or SCHED_RR when FIFO is refused,
// at a moderate real-time priority (below the audio servers'); where the
// system refuses both, asks RealtimeKit to make the thread real-time. Never
// throws and prints nothing; returns what RestorePriority needs.
TSavedPriority BoostPriority();

// Puts back the scheduling BoostPriority saved, on the calling thread (the
// thread that boosted). Does nothing when nothing was boosted.
void RestorePriority(const TSavedPriority &saved);

// The calling thread's current scheduling policy (SCHED_OTHER, SCHED_FIFO, ...).
int CurrentSchedulingPolicy();

// Asks RealtimeKit (org.freedesktop.RealtimeKit1 on the system bus) to make
// the calling thread real-time at priority, or at RealtimeKit's highest
// allowed where that is lower. False where there is no system bus, no
// RealtimeKit, or it refuses. libsystemd's D-Bus client is loaded when first
// needed; without it the answer is false.
bool AskRealtimeKit(int priority);

// Makes every later BoostPriority refused, as on a machine that grants
// neither real-time scheduling nor RealtimeKit (tests); false undoes it.
void RefuseRealTimeForTesting(bool refuse);
