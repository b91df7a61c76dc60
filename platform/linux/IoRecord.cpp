#include "platform/IoRecord.h"

#include "platform/IoRecordState.h"

namespace platform {

class CIoRecord::CImpl : public CIoRecordState
{};

CIoRecord::CIoRecord() : impl_(std::make_unique<CImpl>()) {}

CIoRecord::~CIoRecord() = default;

void CIoRecord::Begin()
{
    std::lock_guard lock(impl_->mutex);
    impl_->BeginLocked();
}

void CIoRecord::Complete(int error, std::size_t bytes)
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->EndLocked(error, bytes);
    }
    impl_->ended.notify_all();
}

bool CIoRecord::GetResult(std::size_t& bytes, int& error, bool wait)
{
    std::unique_lock lock(impl_->mutex);
    return impl_->ResultLocked(lock, bytes, error, wait);
}

std::uint64_t CIoRecord::Generation()
{
    return impl_->CurrentGeneration();
}

bool CIoRecord::IsPending()
{
    std::lock_guard lock(impl_->mutex);
    return impl_->pending;
}

}  // namespace platform
