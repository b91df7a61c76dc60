#pragma once
// Blocking TCP helpers for the USB/IP client; loopback only.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::usb::usbip {

// Connects to host:port (an IPv4 address); the socket gets a receive time-out when timeoutMs > 0.
// Returns the descriptor, or -1 with errno set.
int ConnectTo(const std::string& host, std::uint16_t port, int timeoutMs);
// Sends or receives exactly `size` bytes; false on failure or end of stream.
bool SendAll(int fd, const void* data, std::size_t size);
bool RecvAll(int fd, void* data, std::size_t size);
// Reads and drops `size` bytes.
bool Skip(int fd, std::size_t size);

}  // namespace platform::usb::usbip
