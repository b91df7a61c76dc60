#pragma once
// Blocking TCP helpers for the USB/IP client; loopback only. An exchange that must end in time carries one
// deadline for the whole of it, so that a peer that trickles bytes or stops reading cannot stretch it.
// A socket is an int: a descriptor on Linux, a Winsock socket on Windows (a kernel handle, whose value fits
// 32 bits); -1 is none. Errors are errno values on both.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::usb::usbip {

using Deadline = std::chrono::steady_clock::time_point;

inline Deadline DeadlineIn(std::chrono::milliseconds span)
{
    return std::chrono::steady_clock::now() + span;
}

// Milliseconds left until the deadline, at least 0; -1 (no limit) for the farthest deadline.
int RemainingMs(Deadline deadline);

// Connects to host:port (an IPv4 address) before the deadline. Returns the descriptor, or -1 with errno set
// (ECONNREFUSED: nothing listens there; ETIMEDOUT: the deadline passed).
int ConnectTo(const std::string& host, std::uint16_t port, Deadline deadline);
// Sends or receives exactly `size` bytes before the deadline; false on failure, end of stream or time-out.
bool SendAll(int fd, const void* data, std::size_t size, Deadline deadline);
bool RecvAll(int fd, void* data, std::size_t size, Deadline deadline);
// Receives exactly `size` bytes however long they take (the URB receiver, which waits while the device is
// open); false on failure or end of stream.
bool RecvAll(int fd, void* data, std::size_t size);
// Reads and drops `size` bytes, without a deadline.
bool Skip(int fd, std::size_t size);
// Ends both directions (a thread blocked on the socket wakes up), then releases it.
void ShutdownSocket(int fd);
void CloseSocket(int fd);

}  // namespace platform::usb::usbip
