#include "platform/IoRecord.h"

#include "platform/IoRecordState.h"

namespace platform {

class CIoRecord::CImpl : public CIoRecordState
{};

CIoRecord::CIoRecord() : m_impl(std::make_unique<CImpl>()) {}

CIoRecord::~CIoRecord() = default;

void CIoRecord::Begin()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->BeginLocked();
}

void CIoRecord::Complete(int error, std::size_t bytes)
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->EndLocked(error, bytes);
    }
    m_impl->ended.notify_all();
}

bool CIoRecord::GetResult(std::size_t& bytes, int& error, bool wait)
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->ResultLocked(lock, bytes, error, wait);
}

std::uint64_t CIoRecord::Generation()
{
    return m_impl->CurrentGeneration();
}

bool CIoRecord::IsPending()
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->pending;
}

}  // namespace platform
