// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over of work to the user-interface thread, kept free of Qt so the
// engine can use it: a function that queues a task for that thread, in
// arrival order. The windows use Qt's event loop; the command-line player and
// the tests use TUiQueue, a small event loop of the program's own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

using TUiTask = std::function<void()>;
// Queues task to run later on the user-interface thread. Callable from any thread.
using TPostToUi = std::function<void(TUiTask task)>;

class TUiQueue
{
public:
    // A post function that queues on this queue.
    TPostToUi Poster()
    {
        return [this](TUiTask task) { Post(std::move(task)); };
    }
    void Post(TUiTask task)
    {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FTasks.push_back(std::move(task));
        }
        FWake.notify_all();
    }
    // Runs every queued task, in order, on the calling thread; returns how many ran.
    int ProcessPending()
    {
        int count = 0;
        for (;;) {
            TUiTask task;
            {
                std::lock_guard<std::mutex> lock(FMutex);
                if (FTasks.empty())
                    return count;
                task = std::move(FTasks.front());
                FTasks.pop_front();
            }
            task();
            ++count;
        }
    }
    // Waits up to timeout for a task, then runs what is queued; returns how many ran.
    int WaitAndProcess(std::chrono::milliseconds timeout)
    {
        {
            std::unique_lock<std::mutex> lock(FMutex);
            FWake.wait_for(lock, timeout, [this] { return !FTasks.empty(); });
        }
        return ProcessPending();
    }

private:
    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<TUiTask> FTasks;
};
