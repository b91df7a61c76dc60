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

CIoRecord::CIoRecord() : impl_(std::make_unique<CImpl>(*this)) {}

CIoRecord::~CIoRecord() = default;

void CIoRecord::Begin()
{
    std::lock_guard lock(impl_->mutex);
    // Zeroed as a new overlapped operation needs it; the event stays.
    impl_->carrier.overlapped = OVERLAPPED{};
    impl_->carrier.overlapped.hEvent = impl_->event;
    ResetEvent(impl_->event);
    impl_->systemFile = nullptr;
    impl_->BeginLocked();
}

void CIoRecord::Complete(int error, std::size_t bytes)
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->systemFile = nullptr;
        impl_->EndLocked(error, bytes);
    }
    impl_->ended.notify_all();
}

bool CIoRecord::GetResult(std::size_t& bytes, int& error, bool wait)
{
    std::unique_lock lock(impl_->mutex);
    if (HANDLE file = impl_->systemFile) {
        lock.unlock();
        DWORD moved = 0;
        if (GetOverlappedResult(file, impl_->Overlapped(), &moved, wait)) {
            bytes = moved;
            error = 0;
            return true;
        }
        const DWORD failure = GetLastError();
        bytes = failure == ERROR_IO_INCOMPLETE ? 0 : moved;
        error = win32::ErrnoFromWin32(failure);
        return false;
    }
    return impl_->ResultLocked(lock, bytes, error, wait);
}

std::uint64_t CIoRecord::Generation()
{
    return impl_->CurrentGeneration();
}

bool CIoRecord::IsPending()
{
    std::unique_lock lock(impl_->mutex);
    if (impl_->systemFile)
        return !HasOverlappedIoCompleted(impl_->Overlapped());
    return impl_->pending;
}

}  // namespace platform
