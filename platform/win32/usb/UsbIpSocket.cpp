// The USB/IP client's TCP helpers on Winsock. Sockets are non-blocking; every wait goes through select,
// with or without a deadline. Winsock's errors are handed on as errno values, as on Linux.
#include "platform/usb/UsbIpSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>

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

// Milliseconds left until the deadline, at least 0; -1 (no limit) for the farthest deadline.
long RemainingMs(Deadline deadline)
{
    if (deadline == Deadline::max())
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    return left.count() < 0x7FFFFFFF ? static_cast<long>(left.count()) : 0x7FFFFFFF;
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
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const int chunk = size < 0x40000000 ? static_cast<int>(size) : 0x40000000;
        const int n = recv(s, p, chunk, 0);
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            if (!WaitReady(s, Ready::Read, deadline))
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

bool RecvAll(int fd, void* data, std::size_t size)
{
    return RecvAll(fd, data, size, Deadline::max());
}

bool Skip(int fd, std::size_t size)
{
    char scratch[4096];
    while (size > 0) {
        const std::size_t n = size < sizeof scratch ? size : sizeof scratch;
        if (!RecvAll(fd, scratch, n))
            return false;
        size -= n;
    }
    return true;
}

void ShutdownSocket(int fd)
{
    shutdown(ToSocket(fd), SD_BOTH);
}

void CloseSocket(int fd)
{
    closesocket(ToSocket(fd));
}

}  // namespace platform::usb::usbip
