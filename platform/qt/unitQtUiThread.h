// SPDX-License-Identifier: GPL-3.0-or-later
// Hand-over from the playback timer and MIDI input threads to the
// user-interface thread. The engine stays free of Qt: it receives a plain
// function that queues work, and the work runs later on the thread of the
// context object, in the order it was posted.
#pragma once

#include <functional>

class QObject;

// A function that queues a task for the thread context lives on (the
// user-interface thread when context is a window). Callable from any thread
// while context exists; tasks still queued when context is destroyed are
// dropped. Posting allocates, so it is for rare hand-overs (a stop, an input
// message), not for every timer pass.
std::function<void(std::function<void()> task)> MakeUiThreadPoster(QObject *context);
