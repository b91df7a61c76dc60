/*
 * Gives non-blocking TCP sockets blocking calls with a deadline. ConnectTo makes the descriptor;
 * the send and receive loops try the system call first and go to WaitReady only when it would
 * block, then try again. Failures come back as false or -1 with the reason in errno. After a
 * failed transfer an unknown part of the data may have moved, so the stream no longer stands at a
 * message boundary.
 */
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

// Milliseconds left until the deadline, at least 0; -1 (no limit) for the farthest deadline.
int RemainingMs(Deadline deadline)
{
    // Without this case the farthest deadline would be clamped below to 0x7FFFFFFF ms, about 24
    // days, instead of waiting without limit.
    if (deadline == Deadline::max())
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    return left.count() < 0x7FFFFFFF ? static_cast<int>(left.count()) : 0x7FFFFFFF;
}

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
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE would by
        // default end the process. A send may be partial: if 6 of 10 bytes go out, the next pass
        // sends the other 4.
        const ssize_t n = send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLOUT, deadline))
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool RecvAll(int fd, void* data, std::size_t size, Deadline deadline)
{
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = recv(fd, p, size, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLIN, deadline))
                return false;
            continue;
        }
        // recv returns 0 when the peer has closed its side and leaves errno alone, so the caller
        // would otherwise see a stale code.
        if (n == 0)
            errno = ECONNRESET;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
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

bool Skip(int fd, std::size_t size)
{
    std::uint8_t scratch[4096];
    while (size > 0) {
        // Discards in pieces of the scratch size: 10000 bytes go as 4096, 4096 and 1808. There is
        // no deadline here, so a silent peer holds the caller until the connection ends.
        const std::size_t n = size < sizeof scratch ? size : sizeof scratch;
        if (!RecvAll(fd, scratch, n))
            return false;
        size -= n;
    }
    return true;
}

}  // namespace platform::usb::usbip
