#include "platform/win32/SystemDeviceFile.h"

#include <algorithm>
#include <cerrno>

#include "log/Log.h"
#include "platform/CompletionPort.h"
#include "platform/win32/IoRecordImpl.h"
#include "platform/win32/Win32Error.h"

namespace platform::win32 {

CSystemDeviceFile::~CSystemDeviceFile()
{
    CancelIoEx(m_handle, nullptr);
    for (CIoRecord* record : m_used) {
        std::size_t bytes = 0;
        int error = 0;
        record->GetResult(bytes, error, true);
    }
    if (!CloseHandle(m_handle))
        vlog::Debug("{}", DescribeFailure("CloseHandle", GetLastError()));
}

int CSystemDeviceFile::Start(CIoRecord& record, bool read, void* buffer, std::size_t size)
{
    if (size > MAXDWORD)
        return EMSGSIZE;
    bool posted = false;
    {
        std::lock_guard lock(m_mutex);
        posted = m_associated;
        if (std::find(m_used.begin(), m_used.end(), &record) == m_used.end())
            m_used.push_back(&record);
    }
    record.Begin();
    CIoRecord::CImpl& impl = record.Impl();
    impl.BeginSystem(m_handle, posted);
    const DWORD length = static_cast<DWORD>(size);
    const BOOL done = read ? ReadFile(m_handle, buffer, length, nullptr, impl.Overlapped())
                           : WriteFile(m_handle, buffer, length, nullptr, impl.Overlapped());
    if (done)
        return 0;  // the completion still comes through the port
    const DWORD failure = GetLastError();
    if (failure == ERROR_IO_PENDING)
        return 0;
    vlog::Debug("{}", DescribeFailure(read ? "ReadAsync: ReadFile" : "WriteAsync: WriteFile", failure));
    impl.FailSystem(failure);
    return ErrnoFromWin32(failure);
}

int CSystemDeviceFile::Read(std::uint8_t* buffer, std::size_t size, CIoRecord& record)
{
    return Start(record, true, buffer, size);
}

int CSystemDeviceFile::Write(const std::uint8_t* data, std::size_t length, CIoRecord& record)
{
    return Start(record, false, const_cast<std::uint8_t*>(data), length);
}

int CSystemDeviceFile::Control(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                               std::size_t outputLength, std::size_t& returned)
{
    returned = 0;
    if (inputLength > MAXDWORD || outputLength > MAXDWORD)
        return EINVAL;
    // A request of its own, awaited here: the low bit of the event keeps its completion off the port.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        return ErrnoFromWin32(GetLastError());
    OVERLAPPED overlapped{};
    overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(event) | 1);
    DWORD moved = 0;
    BOOL done = DeviceIoControl(m_handle, code, const_cast<void*>(input), static_cast<DWORD>(inputLength),
                                output, static_cast<DWORD>(outputLength), &moved, &overlapped);
    DWORD failure = done ? ERROR_SUCCESS : GetLastError();
    if (!done && failure == ERROR_IO_PENDING) {
        done = GetOverlappedResult(m_handle, &overlapped, &moved, TRUE);
        failure = done ? ERROR_SUCCESS : GetLastError();
    }
    CloseHandle(event);
    if (!done) {
        vlog::Debug("{}", DescribeFailure("DeviceIoControl", failure));
        return ErrnoFromWin32(failure);
    }
    returned = moved;
    return 0;
}

void CSystemDeviceFile::CancelIo()
{
    std::vector<CIoRecord*> records;
    {
        std::lock_guard lock(m_mutex);
        records = m_used;
    }
    for (CIoRecord* record : records)
        Cancel(*record);
}

bool CSystemDeviceFile::Cancel(CIoRecord& record)
{
    // ERROR_NOT_FOUND: nothing of that record is outstanding (it has ended already).
    if (!CancelIoEx(m_handle, record.Impl().Overlapped()) && GetLastError() != ERROR_NOT_FOUND)
        vlog::Debug("{}", DescribeFailure("CancelIo", GetLastError()));
    return true;
}

void CSystemDeviceFile::Abort()
{
    CancelIoEx(m_handle, nullptr);
}

int CSystemDeviceFile::Associate(CCompletionPort& port, std::uintptr_t key)
{
    if (!CreateIoCompletionPort(m_handle, static_cast<HANDLE>(port.NativeHandle()), key, 0)) {
        const DWORD failure = GetLastError();
        vlog::Debug("{}", DescribeFailure("OpenPort: CreateIoCompletionPort", failure));
        return ErrnoFromWin32(failure);
    }
    std::lock_guard lock(m_mutex);
    m_associated = true;
    return 0;
}

}  // namespace platform::win32
