/*
 * Keeps the state of one asynchronous operation at a time, shared between the thread that starts
 * it, the one that completes it and those that ask for the result. Begin marks it pending and
 * clears the old result, Complete stores the new one and wakes the waiters, and GetResult reads
 * it, waiting if asked to.
 */
#include "platform/IoRecord.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace platform {

class CIoRecord::CImpl
{
public:
    std::mutex mutex;
    std::condition_variable ended;
    bool pending = false;
    int error = 0;
    std::size_t bytes = 0;
    std::uint64_t generation = 0;
};

CIoRecord::CIoRecord() : impl_(std::make_unique<CImpl>()) {}

CIoRecord::~CIoRecord() = default;

void CIoRecord::Begin()
{
    std::lock_guard lock(impl_->mutex);
    impl_->pending = true;
    // Numbers the operations, so the first Begin gives 1; Complete leaves the number alone.
    ++impl_->generation;
    impl_->error = 0;
    impl_->bytes = 0;
}

void CIoRecord::Complete(int error, std::size_t bytes)
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->pending = false;
        impl_->error = error;
        impl_->bytes = bytes;
    }
    impl_->ended.notify_all();
}

bool CIoRecord::GetResult(std::size_t& bytes, int& error, bool wait)
{
    std::unique_lock lock(impl_->mutex);
    if (wait)
        impl_->ended.wait(lock, [this] { return !impl_->pending; });
    // A record that was never begun is not pending either: it reports success with 0 bytes.
    if (impl_->pending) {
        bytes = 0;
        error = EINPROGRESS;
        return false;
    }
    bytes = impl_->bytes;
    error = impl_->error;
    return impl_->error == 0;
}

std::uint64_t CIoRecord::Generation()
{
    std::lock_guard lock(impl_->mutex);
    return impl_->generation;
}

bool CIoRecord::IsPending()
{
    std::lock_guard lock(impl_->mutex);
    return impl_->pending;
}

}  // namespace platform
