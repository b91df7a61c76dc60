/*
 * Hands completions from posting threads to waiting ones through a mutex-guarded queue, first in,
 * first out. Post appends an entry and wakes one waiter; Wait sleeps until there is an entry or
 * the port is stopped. Stopping is final: later posts are dropped and waits return false.
 */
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

CCompletionPort::CCompletionPort() : impl_(std::make_unique<CImpl>()) {}

CCompletionPort::~CCompletionPort() = default;

void CCompletionPort::Post(std::uintptr_t key, CIoRecord* record, std::uint64_t generation)
{
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped)
            return;
        impl_->queue.push_back({key, record, generation});
    }
    impl_->posted.notify_one();
}

bool CCompletionPort::Wait(Completion& completion)
{
    std::unique_lock lock(impl_->mutex);
    impl_->posted.wait(lock, [this] { return impl_->stopped || !impl_->queue.empty(); });
    // Tested ahead of the queue, because a stopped port hands out nothing more.
    if (impl_->stopped)
        return false;
    completion = impl_->queue.front();
    impl_->queue.pop_front();
    return true;
}

void CCompletionPort::Stop()
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopped = true;
        impl_->queue.clear();
    }
    // Each blocked waiter has to see the stop, whereas a post has work for just one.
    impl_->posted.notify_all();
}

void* CCompletionPort::NativeHandle() const
{
    return nullptr;
}

}  // namespace platform
