#include "usb/UsbBusSetup.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "log/Log.h"
#include "platform/usb/LibUsbTransport.h"
#include "platform/usb/UsbBus.h"
#include "platform/usb/UsbIpPort.h"

std::optional<std::uint16_t> ParsePort(const char* text)
{
    if (!text)
        return std::nullopt;
    unsigned value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    if (error != std::errc{} || at != end || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> VirtualBusPort()
{
    const char* asked = std::getenv("VELMAR_USBIP_PORT");
    const std::optional<std::uint16_t> port = ParsePort(asked);
    if (asked != nullptr && !port)
        vlog::Warn("VELMAR_USBIP_PORT is not a port number ({}): the virtual bus is not watched", asked);
    return port;
}

std::unique_ptr<platform::usb::CUsbBus> StartUsbBuses()
{
    auto buses = std::make_unique<platform::usb::CUsbBus>();
    // Without libusb (no usbfs, say) that bus reports no device; the virtual one still works.
    buses->Add(std::make_unique<platform::usb::CLibUsbTransport>());
    if (const std::optional<std::uint16_t> port = VirtualBusPort()) {
        vlog::Info("watching the virtual bus: USB/IP on 127.0.0.1:{}", *port);
        buses->AddVirtualBus(*port);
    }
    return buses;
}
