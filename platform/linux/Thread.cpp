#include "platform/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

void ApplyPriority(ThreadPriority priority)
{
    if (priority == ThreadPriority::AboveNormal)
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -2);  // best effort; needs CAP_SYS_NICE
}

}  // namespace

void CThread::Start(std::function<void()> body, ThreadPriority priority)
{
    Join();
    m_thread = std::thread([body = std::move(body), priority] {
        ApplyPriority(priority);
        body();
    });
}

void CThread::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

}  // namespace platform
