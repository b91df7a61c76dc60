#pragma once
// The USB buses the tool looks for instruments on, all at once: real devices through libusb, and the
// virtual bus, where a simulated instrument appears whenever a USB/IP server runs on 127.0.0.1.
#include <cstdint>
#include <memory>
#include <optional>

namespace platform::usb {
class CUsbBus;
}

// The virtual bus's TCP port: VELMAR_USBIP_PORT when it holds a port number (tests run their simulated
// instrument on a free port), else the USB/IP default 3240.
std::uint16_t VirtualBusPort();
std::optional<std::uint16_t> ParsePort(const char* text);

std::unique_ptr<platform::usb::CUsbBus> StartUsbBuses();
