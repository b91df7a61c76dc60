// The completion port as the system's I/O completion port: CreateIoCompletionPort,
// GetQueuedCompletionStatus, and PostQueuedCompletionStatus for the in-process drivers' completions.
#include "platform/CompletionPort.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "log/Log.h"
#include "platform/win32/IoRecordImpl.h"
#include "platform/win32/Win32Error.h"

namespace platform {

namespace {

// The key of the packet that Stop posts; device keys are slot numbers.
constexpr ULONG_PTR kStopKey = ~ULONG_PTR{0};

}  // namespace

class CCompletionPort::CImpl
{
public:
    HANDLE port = nullptr;
    std::atomic<bool> stopped{false};
};

CCompletionPort::CCompletionPort() : m_impl(std::make_unique<CImpl>())
{
    m_impl->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    if (!m_impl->port || m_impl->port == INVALID_HANDLE_VALUE) {
        // Nothing can be read or written without it: the process ends at once.
        vlog::Error("{}", win32::DescribeFailure("CreateIoCompletionPort", GetLastError()));
        ExitProcess(static_cast<UINT>(-1));
    }
}

CCompletionPort::~CCompletionPort()
{
    CloseHandle(m_impl->port);
}

void CCompletionPort::Post(std::uintptr_t key, CIoRecord* record, std::uint64_t generation)
{
    if (m_impl->stopped)
        return;
    record->Impl().ExpectCompletion(generation);
    if (!PostQueuedCompletionStatus(m_impl->port, 0, key, record->Impl().Overlapped())) {
        record->Impl().TakeExpected();
        vlog::Error("{}", win32::DescribeFailure("PostQueuedCompletionStatus", GetLastError()));
    }
}

bool CCompletionPort::Wait(Completion& completion)
{
    for (;;) {
        if (m_impl->stopped)
            return false;
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        const BOOL dequeued = GetQueuedCompletionStatus(m_impl->port, &bytes, &key, &overlapped, INFINITE);
        if (!overlapped) {
            if (dequeued && key == kStopKey)
                return false;
            if (!dequeued && GetLastError() != WAIT_TIMEOUT) {
                vlog::Error("{}", win32::DescribeFailure("GetQueuedCompletionStatus", GetLastError()));
                if (GetLastError() == ERROR_ABANDONED_WAIT_0 || GetLastError() == ERROR_INVALID_HANDLE)
                    return false;  // the port is gone
            }
            continue;  // nothing was dequeued: wait again
        }
        if (m_impl->stopped)
            return false;
        // Whether the operation succeeded or not, the record says; the packet only names it.
        CIoRecord* record = CIoRecord::CImpl::FromOverlapped(overlapped);
        completion = {key, record, record->Impl().TakeExpected()};
        return true;
    }
}

void CCompletionPort::Stop()
{
    if (m_impl->stopped.exchange(true))
        return;
    PostQueuedCompletionStatus(m_impl->port, 0, kStopKey, nullptr);
}

void* CCompletionPort::NativeHandle() const
{
    return m_impl->port;
}

}  // namespace platform
