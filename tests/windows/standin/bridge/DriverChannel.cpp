#include "tests/windows/standin/bridge/DriverChannel.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/Win32Error.h"
#include "tests/windows/standin/bridge/BridgeLog.h"

namespace standin {

namespace {

// How long a cancelled wait for the next request may take to end before it is left behind.
constexpr DWORD kCancelWaitMs = 2000;

// A manual-reset event for one overlapped request, closed with it. The requests made with it end at once
// (the driver answers them without waiting), and Call awaits them before the record goes.
class COverlapped
{
public:
    COverlapped() { overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~COverlapped()
    {
        if (overlapped.hEvent)
            CloseHandle(overlapped.hEvent);
    }
    COverlapped(const COverlapped&) = delete;
    COverlapped& operator=(const COverlapped&) = delete;

    OVERLAPPED overlapped{};
};

}  // namespace

CDriverChannel::~CDriverChannel()
{
    Close();
    if (m_next.hEvent)
        CloseHandle(m_next.hEvent);
}

DWORD CDriverChannel::Open()
{
    if (!m_next.hEvent && !(m_next.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr)))
        return GetLastError();
    m_handle =
        CreateFileA(STANDIN_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    return m_handle == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
}

void CDriverChannel::Close()
{
    if (m_handle == INVALID_HANDLE_VALUE)
        return;
    CancelIoEx(m_handle, nullptr);
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
}

bool CDriverChannel::Call(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                          std::size_t outputLength, DWORD& returned)
{
    returned = 0;
    COverlapped request;
    if (!request.overlapped.hEvent)
        return false;
    if (DeviceIoControl(m_handle, code, const_cast<void*>(input), static_cast<DWORD>(inputLength), output,
                        static_cast<DWORD>(outputLength), &returned, &request.overlapped))
        return true;
    if (GetLastError() != ERROR_IO_PENDING)
        return false;
    return GetOverlappedResult(m_handle, &request.overlapped, &returned, TRUE) != 0;
}

bool CDriverChannel::Units(std::uint32_t& count)
{
    std::uint8_t bytes[4] = {};
    DWORD returned = 0;
    if (!Call(IOCTL_STANDIN_UNITS, nullptr, 0, bytes, sizeof bytes, returned) || returned != sizeof bytes) {
        Say("asking the driver for its units: {}",
            platform::win32::DescribeFailure("DeviceIoControl", GetLastError()));
        return false;
    }
    // Little-endian: bytes 02 01 00 00 give 258. The cast keeps a top byte of 0x80 or more from
    // being shifted into an int's sign bit.
    count = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t(bytes[3]) << 24);
    return true;
}

CDriverChannel::NextResult CDriverChannel::Next(HANDLE stop, std::vector<std::uint8_t>& message)
{
    ResetEvent(m_next.hEvent);
    DWORD returned = 0;
    BOOL done = DeviceIoControl(m_handle, IOCTL_STANDIN_NEXT, nullptr, 0, m_nextBuffer.data(),
                                static_cast<DWORD>(m_nextBuffer.size()), &returned, &m_next);
    if (!done && GetLastError() != ERROR_IO_PENDING) {
        Say("waiting for the driver's next request: {}",
            platform::win32::DescribeFailure("DeviceIoControl", GetLastError()));
        return NextResult::Failed;
    }
    if (!done) {
        const HANDLE waits[2] = {m_next.hEvent, stop};
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0) {
            // Stopping (or the wait failed): the pending request is cancelled and awaited a while.
            CancelIoEx(m_handle, &m_next);
            if (WaitForSingleObject(m_next.hEvent, kCancelWaitMs) != WAIT_OBJECT_0)
                Say("the driver did not end the cancelled wait for a request within {} ms", kCancelWaitMs);
            return woken == WAIT_OBJECT_0 + 1 ? NextResult::Stopped : NextResult::Failed;
        }
        if (!GetOverlappedResult(m_handle, &m_next, &returned, FALSE)) {
            Say("the driver's next request: {}",
                platform::win32::DescribeFailure("DeviceIoControl", GetLastError()));
            return NextResult::Failed;
        }
    }
    message.assign(m_nextBuffer.begin(),
                   m_nextBuffer.begin() + std::min<std::size_t>(returned, m_nextBuffer.size()));
    return NextResult::Request;
}

// The length is passed apart from the data because a write's answer reports a count without
// carrying bytes: 512 bytes written means length 512, dataLength 0 and a 16-byte message.
bool CDriverChannel::Complete(std::uint32_t id, std::uint32_t status, std::uint32_t length,
                              const std::uint8_t* data, std::size_t dataLength)
{
    if (dataLength > STANDIN_MAX_DATA)
        dataLength = STANDIN_MAX_DATA;
    std::vector<std::uint8_t> message(sizeof(STANDIN_REPLY) + dataLength);
    const STANDIN_REPLY reply{id, status, length, 0};
    std::memcpy(message.data(), &reply, sizeof reply);
    if (dataLength > 0)
        std::memcpy(message.data() + sizeof reply, data, dataLength);
    DWORD returned = 0;
    if (Call(IOCTL_STANDIN_COMPLETE, message.data(), message.size(), nullptr, 0, returned))
        return true;
    // The driver refuses an answer to a request it has ended itself (cancelled, or its handle closed).
    Detail("answer to request {}: {}", id,
           platform::win32::DescribeFailure("DeviceIoControl", GetLastError()));
    return false;
}

bool CDriverChannel::Presence(std::uint32_t unit, bool present, const std::uint8_t (&interfaceClass)[16])
{
    // The class is sent for a departure too, though the protocol gives it meaning only on arrival.
    STANDIN_PRESENCE presence{unit, present ? 1u : 0u, {}};
    std::memcpy(presence.interfaceClass, interfaceClass, sizeof presence.interfaceClass);
    DWORD returned = 0;
    if (Call(IOCTL_STANDIN_PRESENCE, &presence, sizeof presence, nullptr, 0, returned))
        return true;
    Say("unit {}: telling the driver of the presence {}: {}", unit, presence.present,
        platform::win32::DescribeFailure("DeviceIoControl", GetLastError()));
    return false;
}

bool CDriverChannel::Interrupt(std::uint32_t unit, const std::uint8_t (&record)[16])
{
    // Always 20 bytes: the unit's four, then the record's sixteen, unchanged.
    STANDIN_INTERRUPT interrupt{unit, {}};
    std::memcpy(interrupt.record, record, sizeof interrupt.record);
    DWORD returned = 0;
    if (Call(IOCTL_STANDIN_INTERRUPT, &interrupt, sizeof interrupt, nullptr, 0, returned))
        return true;
    Say("unit {}: an interrupt record: {}", unit,
        platform::win32::DescribeFailure("DeviceIoControl", GetLastError()));
    return false;
}

}  // namespace standin
