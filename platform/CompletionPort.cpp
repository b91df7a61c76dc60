/*
 * Passes completions from posting threads to a waiter through a queue under one mutex; once
 * stopped, it takes no more posts.
 */
#include "platform/CompletionPort.h"

namespace platform {

void CCompletionPort::Post(std::uintptr_t key, CIoRecord* record, std::uint64_t generation)
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        queue_.push_back({key, record, generation});
    }
    posted_.notify_one();
}

bool CCompletionPort::Wait(Completion& completion)
{
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    // Tested before the queue, so a stop wins over completions, and later calls return false at
    // once.
    if (stopped_)
        return false;
    completion = queue_.front();
    queue_.pop_front();
    return true;
}

void CCompletionPort::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        queue_.clear();
    }
    posted_.notify_all();
}

}  // namespace platform
