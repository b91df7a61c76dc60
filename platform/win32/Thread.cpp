/*
 * Runs a body on a std::thread that raises its own priority first if asked.
 */
#include "platform/Thread.h"

#include <windows.h>

namespace platform {

void CThread::Start(std::function<void()> body, ThreadPriority priority)
{
    // Assigning over a joinable std::thread calls std::terminate.
    Join();
    thread_ = std::thread([body = std::move(body), priority] {
        if (priority == ThreadPriority::AboveNormal)
            SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
        body();
    });
}

void CThread::Join()
{
    // A thread joining itself would deadlock.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

}  // namespace platform
