#include "platform/win32/IoRecordImpl.h"
#include "platform/win32/Win32Error.h"

namespace platform {

CIoRecord::CImpl::CImpl(CIoRecord& owner) : event(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    carrier.owner = &owner;
    carrier.overlapped.hEvent = event;
}

CIoRecord::CImpl::~CImpl()
{
    if (event)
        CloseHandle(event);
}

CIoRecord* CIoRecord::CImpl::FromOverlapped(OVERLAPPED* overlapped)
{
    return overlapped ? reinterpret_cast<Carrier*>(overlapped)->owner : nullptr;
}

void CIoRecord::CImpl::BeginSystem(HANDLE file, bool posted)
{
    std::lock_guard lock(mutex);
    systemFile = file;
    if (posted)
        expected.push_back(generation);
}

void CIoRecord::CImpl::FailSystem(DWORD failure)
{
    {
        std::lock_guard lock(mutex);
        if (!expected.empty() && expected.back() == generation)
            expected.pop_back();
        systemFile = nullptr;
        EndLocked(win32::ErrnoFromWin32(failure), 0);
    }
    ended.notify_all();
}

void CIoRecord::CImpl::ExpectCompletion(std::uint64_t of)
{
    std::lock_guard lock(mutex);
    expected.push_back(of);
}

std::uint64_t CIoRecord::CImpl::TakeExpected()
{
    std::lock_guard lock(mutex);
    if (expected.empty())
        return 0;  // no generation: the record's operations begin at 1, so this one is stale
    const std::uint64_t of = expected.front();
    expected.pop_front();
    return of;
}

CIoRecord::CIoRecord() : m_impl(std::make_unique<CImpl>(*this)) {}

CIoRecord::~CIoRecord() = default;

void CIoRecord::Begin()
{
    std::lock_guard lock(m_impl->mutex);
    // Zeroed as a new overlapped operation needs it; the event stays.
    m_impl->carrier.overlapped = OVERLAPPED{};
    m_impl->carrier.overlapped.hEvent = m_impl->event;
    ResetEvent(m_impl->event);
    m_impl->systemFile = nullptr;
    m_impl->BeginLocked();
}

void CIoRecord::Complete(int error, std::size_t bytes)
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->systemFile = nullptr;
        m_impl->EndLocked(error, bytes);
    }
    m_impl->ended.notify_all();
}

bool CIoRecord::GetResult(std::size_t& bytes, int& error, bool wait)
{
    std::unique_lock lock(m_impl->mutex);
    if (HANDLE file = m_impl->systemFile) {
        lock.unlock();
        DWORD moved = 0;
        if (GetOverlappedResult(file, m_impl->Overlapped(), &moved, wait)) {
            bytes = moved;
            error = 0;
            return true;
        }
        const DWORD failure = GetLastError();
        bytes = failure == ERROR_IO_INCOMPLETE ? 0 : moved;
        error = win32::ErrnoFromWin32(failure);
        return false;
    }
    return m_impl->ResultLocked(lock, bytes, error, wait);
}

std::uint64_t CIoRecord::Generation()
{
    return m_impl->CurrentGeneration();
}

bool CIoRecord::IsPending()
{
    std::unique_lock lock(m_impl->mutex);
    if (m_impl->systemFile)
        return !HasOverlappedIoCompleted(m_impl->Overlapped());
    return m_impl->pending;
}

}  // namespace platform
