// SPDX-License-Identifier: GPL-3.0-or-later
// Real-time scheduling for the playback timer thread, so that passes stay on
// time on a busy machine. Where the system does not allow it (no privilege,
// no real-time limit granted) the thread simply keeps its scheduling.
#pragma once

// The scheduling a thread had before BoostPriority, to put back afterwards.
struct TSavedPriority
{
    int Policy = 0;   // SCHED_OTHER, ...
    int Priority = 0; // its static priority (0 for the normal policies)
    bool Boosted = false; // whether BoostPriority changed anything
};

// Raises the calling thread to SCHED_FIFO, or SCHED_RR when FIFO is refused,
// at a moderate real-time priority (below the audio servers'). Never throws
// and prints nothing; returns what RestorePriority needs.
TSavedPriority BoostPriority();

// Puts back the scheduling BoostPriority saved, on the calling thread (the
// thread that boosted). Does nothing when nothing was boosted.
void RestorePriority(const TSavedPriority &saved);

// The calling thread's current scheduling policy (SCHED_OTHER, SCHED_FIFO, ...).
int CurrentSchedulingPolicy();
