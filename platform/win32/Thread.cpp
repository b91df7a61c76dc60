#include "platform/Thread.h"

#include <windows.h>

namespace platform {

void CThread::Start(std::function<void()> body, ThreadPriority priority)
{
    Join();
    m_thread = std::thread([body = std::move(body), priority] {
        if (priority == ThreadPriority::AboveNormal)
            SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
        body();
    });
}

void CThread::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

}  // namespace platform
