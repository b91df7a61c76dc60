#include "platform/usb/UsbIpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::usb::usbip {

namespace {

// Waits until the descriptor is ready for `events` or the deadline passes; false on time-out (errno
// ETIMEDOUT) or failure.
bool WaitReady(int fd, short events, Deadline deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        // The remaining time is worked out anew on each pass, so interrupting signals do not
        // stretch the wait.
        const int n = poll(&p, 1, RemainingMs(deadline));
        if (n > 0)
            return true;  // readiness, or an error that the next call reports
        if (n == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

// Sends or receives (`move`) exactly `size` bytes, waiting for `events` whenever the descriptor is not ready;
// false on failure, end of stream (errno ECONNRESET) or time-out.
template <typename Byte, typename Move>
bool MoveAll(int fd, Byte* p, std::size_t size, short events, Deadline deadline, Move move)
{
    while (size > 0) {
        const ssize_t n = move(p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, events, deadline))
                return false;
            continue;
        }
        if (n == 0)
            errno = ECONNRESET;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int ConnectTo(const std::string& host, std::uint16_t port, Deadline deadline)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            error = WaitReady(fd, POLLOUT, deadline) ? 0 : errno;
            socklen_t size = sizeof error;
            // Writability only says that the attempt has ended. SO_ERROR tells how: 0 when
            // connected, otherwise a code such as ECONNREFUSED.
            if (error == 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = errno;
        }
    }
    // The descriptor stays non-blocking: every wait on it goes through poll, with or without a deadline.
    if (error != 0) {
        close(fd);
        // Set after close, which may itself change errno.
        errno = error;
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const void* data, std::size_t size, Deadline deadline)
{
    return MoveAll(
        fd, static_cast<const std::uint8_t*>(data), size, POLLOUT, deadline,
        [fd](const std::uint8_t* p, std::size_t n) { return send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

bool RecvAll(int fd, void* data, std::size_t size, Deadline deadline)
{
    return MoveAll(fd, static_cast<std::uint8_t*>(data), size, POLLIN, deadline,
                   [fd](std::uint8_t* p, std::size_t n) { return recv(fd, p, n, MSG_DONTWAIT); });
}

bool RecvAll(int fd, void* data, std::size_t size)
{
    return RecvAll(fd, data, size, Deadline::max());
}

// Wakes a thread that is waiting on the socket while the descriptor number stays reserved.
// CloseSocket frees the number for reuse, so it belongs after the last use.
void ShutdownSocket(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd)
{
    ::close(fd);
}

}  // namespace platform::usb::usbip
