/*
 * Tracks one operation's outcome under a mutex and wakes those waiting when it ends; Begin makes
 * the record ready for reuse.
 */
#include "platform/IoRecord.h"

#include <cerrno>

namespace platform {

void CIoRecord::Begin()
{
    std::lock_guard lock(mutex_);
    pending_ = true;
    // Raised and not reset, so each operation on the record has its own number.
    ++generation_;
    error_ = 0;
    bytes_ = 0;
}

void CIoRecord::Complete(int error, std::size_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        pending_ = false;
        error_ = error;
        bytes_ = bytes;
    }
    ended_.notify_all();
}

bool CIoRecord::GetResult(std::size_t& bytes, int& error, bool wait)
{
    std::unique_lock lock(mutex_);
    if (wait)
        ended_.wait(lock, [this] { return !pending_; });
    if (pending_) {
        bytes = 0;
        error = EINPROGRESS;
        return false;
    }
    bytes = bytes_;
    error = error_;
    // An operation that ended with an error also gives false; the error value tells it from a
    // pending one.
    return error_ == 0;
}

std::uint64_t CIoRecord::Generation()
{
    std::lock_guard lock(mutex_);
    return generation_;
}

bool CIoRecord::IsPending()
{
    std::lock_guard lock(mutex_);
    return pending_;
}

}  // namespace platform
