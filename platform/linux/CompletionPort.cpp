#include "platform/CompletionPort.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform {

class CCompletionPort::CImpl
{
public:
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<Completion> queue;
    bool stopped = false;
};

CCompletionPort::CCompletionPort() : m_impl(std::make_unique<CImpl>()) {}

CCompletionPort::~CCompletionPort() = default;

void CCompletionPort::Post(std::uintptr_t key, CIoRecord* record, std::uint64_t generation)
{
    {
        std::lock_guard lock(m_impl->mutex);
        if (m_impl->stopped)
            return;
        m_impl->queue.push_back({key, record, generation});
    }
    m_impl->posted.notify_one();
}

bool CCompletionPort::Wait(Completion& completion)
{
    std::unique_lock lock(m_impl->mutex);
    m_impl->posted.wait(lock, [this] { return m_impl->stopped || !m_impl->queue.empty(); });
    if (m_impl->stopped)
        return false;
    completion = m_impl->queue.front();
    m_impl->queue.pop_front();
    return true;
}

void CCompletionPort::Stop()
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->stopped = true;
        m_impl->queue.clear();
    }
    m_impl->posted.notify_all();
}

void* CCompletionPort::NativeHandle() const
{
    return nullptr;
}

}  // namespace platform
