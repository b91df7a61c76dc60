// The USB/IP client's TCP helpers on Winsock. Sockets are non-blocking; a wait with a deadline goes through
// select. A wait without one (the URB receiver's) waits on the socket's read event and on its own stop
// event, which ShutdownSocket sets: Winsock does not end a select that is already waiting when another
// thread shuts the socket down (under Wine it waits until the peer closes), so shutting down alone would
// leave the receiver, and the close that joins it, hanging on a peer that keeps the connection.
// Winsock's errors are handed on as errno values, as on Linux.
#include "platform/usb/UsbIpSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

namespace platform::usb::usbip {

namespace {

constexpr int kSocketBuffer = 1 << 20;

// Winsock is started once for the process and stays up until it ends.
bool StartWinsock()
{
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET ToSocket(int fd)
{
    return static_cast<SOCKET>(static_cast<std::intptr_t>(fd));
}

int ErrnoFromWinsock(int error)
{
    switch (error) {
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAESHUTDOWN: return ECONNRESET;
    case WSAEWOULDBLOCK: return EWOULDBLOCK;
    case WSAEINPROGRESS: return EINPROGRESS;
    case WSAEINTR: return EINTR;
    case WSAENOTSOCK: return EBADF;
    case WSAEINVAL: return EINVAL;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    default: return EIO;
    }
}

void SetErrnoFromWinsock()
{
    errno = ErrnoFromWinsock(WSAGetLastError());
}

// The events of one connected socket: `stop`, set by ShutdownSocket, and `readable`, which Winsock sets when
// data or the peer's close arrive (selected the first time a receive waits without a deadline; only the
// receiver does). Both manual-reset.
class CSocketEvents
{
public:
    CSocketEvents() : m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)), m_readable(WSACreateEvent()) {}
    ~CSocketEvents()
    {
        if (m_stop)
            CloseHandle(m_stop);
        if (m_readable != WSA_INVALID_EVENT)
            WSACloseEvent(m_readable);
    }
    CSocketEvents(const CSocketEvents&) = delete;
    CSocketEvents& operator=(const CSocketEvents&) = delete;

    bool Valid() const { return m_stop != nullptr && m_readable != WSA_INVALID_EVENT; }
    void Stop() { SetEvent(m_stop); }
    bool WaitReadable(SOCKET s);

private:
    HANDLE m_stop;
    WSAEVENT m_readable;
    bool m_selected = false;
};

// Waits until the socket has something to read, or the peer closed, or it was shut down here (false, errno
// ECONNABORTED). Called by the socket's receiver only.
bool CSocketEvents::WaitReadable(SOCKET s)
{
    if (!m_selected) {
        // A receive that is possible already signals the event at once.
        if (WSAEventSelect(s, m_readable, FD_READ | FD_CLOSE) != 0) {
            errno = EIO;
            return false;
        }
        m_selected = true;
    }
    const HANDLE events[2] = {m_stop, m_readable};
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) {
        errno = ECONNABORTED;
        return false;
    }
    if (woken != WAIT_OBJECT_0 + 1) {
        errno = EIO;
        return false;
    }
    // Resets the event; the next receive enables the read notification again.
    WSANETWORKEVENTS happened{};
    WSAEnumNetworkEvents(s, m_readable, &happened);
    return true;
}

// The events of the process's connected sockets, from ConnectTo to CloseSocket.
class CSocketEventTable
{
public:
    std::shared_ptr<CSocketEvents> Add(SOCKET s)
    {
        auto events = std::make_shared<CSocketEvents>();
        if (!events->Valid())
            return nullptr;
        std::lock_guard lock(m_mutex);
        m_table[s] = events;
        return events;
    }
    std::shared_ptr<CSocketEvents> Find(SOCKET s)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_table.find(s);
        return it == m_table.end() ? nullptr : it->second;
    }
    void Remove(SOCKET s)
    {
        std::lock_guard lock(m_mutex);
        m_table.erase(s);
    }

private:
    std::mutex m_mutex;
    std::map<SOCKET, std::shared_ptr<CSocketEvents>> m_table;
};

CSocketEventTable& SocketEvents()
{
    static CSocketEventTable table;
    return table;
}

enum class Ready { Read, Write };

// Waits until the socket is ready or the deadline passes; false on time-out (errno ETIMEDOUT) or failure.
bool WaitReady(SOCKET s, Ready ready, Deadline deadline)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    const long ms = RemainingMs(deadline);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    const int n = select(0, ready == Ready::Read ? &set : nullptr, ready == Ready::Write ? &set : nullptr,
                         &failed, ms < 0 ? nullptr : &limit);
    if (n > 0)
        return true;  // readiness, or an error that the next call reports
    if (n == 0) {
        errno = ETIMEDOUT;
        return false;
    }
    SetErrnoFromWinsock();
    return false;
}

// Receives exactly `size` bytes, calling `wait` whenever the socket has nothing yet; false on failure, end
// of stream or a wait that gave up (errno set).
template <typename Wait>
bool ReceiveAll(SOCKET s, void* data, std::size_t size, Wait wait)
{
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const int chunk = size < 0x40000000 ? static_cast<int>(size) : 0x40000000;
        const int n = recv(s, p, chunk, 0);
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!wait())
                return false;
            continue;
        }
        if (n == SOCKET_ERROR) {
            SetErrnoFromWinsock();
            return false;
        }
        if (n == 0) {
            errno = ECONNRESET;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int ConnectTo(const std::string& host, std::uint16_t port, Deadline deadline)
{
    if (!StartWinsock()) {
        errno = EIO;
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        SetErrnoFromWinsock();
        return -1;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    // Room for a whole bulk transfer and more, so that a send seldom has to wait for the socket to drain:
    // each such wait is a round through select, which is slow under Wine.
    const int buffer = kSocketBuffer;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
    int error = 0;
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            // Connected once writable; a refusal shows as an exception and in SO_ERROR.
            error = WaitReady(s, Ready::Write, deadline) ? 0 : -1;
            if (error == 0) {
                int status = 0;
                int size = sizeof status;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&status), &size) != 0)
                    status = WSAGetLastError();
                error = status;
            }
        }
    }
    if (error == 0 && !SocketEvents().Add(s))
        error = WSAENOBUFS;
    if (error != 0) {
        const int saved = error == -1 ? errno : ErrnoFromWinsock(error);
        closesocket(s);
        errno = saved;
        return -1;
    }
    return static_cast<int>(static_cast<std::intptr_t>(s));
}

bool SendAll(int fd, const void* data, std::size_t size, Deadline deadline)
{
    const SOCKET s = ToSocket(fd);
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const int chunk = size < 0x40000000 ? static_cast<int>(size) : 0x40000000;
        const int n = send(s, p, chunk, 0);
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!WaitReady(s, Ready::Write, deadline))
                return false;
            continue;
        }
        if (n == SOCKET_ERROR) {
            SetErrnoFromWinsock();
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool RecvAll(int fd, void* data, std::size_t size, Deadline deadline)
{
    const SOCKET s = ToSocket(fd);
    return ReceiveAll(s, data, size, [&] { return WaitReady(s, Ready::Read, deadline); });
}

bool RecvAll(int fd, void* data, std::size_t size)
{
    const SOCKET s = ToSocket(fd);
    const std::shared_ptr<CSocketEvents> events = SocketEvents().Find(s);
    if (!events) {
        errno = EBADF;  // not connected by ConnectTo, or closed already
        return false;
    }
    return ReceiveAll(s, data, size, [&] { return events->WaitReadable(s); });
}

void ShutdownSocket(int fd)
{
    const SOCKET s = ToSocket(fd);
    shutdown(s, SD_BOTH);
    if (const auto events = SocketEvents().Find(s))
        events->Stop();
}

void CloseSocket(int fd)
{
    const SOCKET s = ToSocket(fd);
    SocketEvents().Remove(s);
    closesocket(s);
}

}  // namespace platform::usb::usbip
