#pragma once
// The USB buses the tool looks for instruments on, all at once: real devices through libusb, and, when asked
// for, the virtual bus, where a simulated instrument appears whenever a USB/IP server runs on 127.0.0.1.
#include <cstdint>
#include <memory>
#include <optional>

namespace platform::usb {
class CUsbBus;
}

// The virtual bus's TCP port, when the tool is to watch it: VELMAR_USBIP_PORT holding a port number (3240,
// the simulator's own, or the free port a test runs it on). None otherwise: a USB/IP server on loopback
// takes no password, and any local user could serve devices there, so real USB is all that is watched
// unless the virtual bus is asked for.
std::optional<std::uint16_t> VirtualBusPort();
std::optional<std::uint16_t> ParsePort(const char* text);

std::unique_ptr<platform::usb::CUsbBus> StartUsbBuses();
