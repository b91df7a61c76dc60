/*
 * Assembles the USB buses and hands them to the caller, who owns them. The virtual bus's port
 * comes from the environment if ParsePort accepts it, else from the default.
 */
#include "app/UsbBusSetup.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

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
    // The whole text must be a number from 1 to 65535: "3240x" stops before the end, and an empty
    // text is an error.
    if (error != std::errc{} || at != end || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::uint16_t VirtualBusPort()
{
    return ParsePort(std::getenv("VELMAR_USBIP_PORT")).value_or(platform::usb::usbip::kDefaultPort);
}

std::unique_ptr<platform::usb::CUsbBus> StartUsbBuses()
{
    auto buses = std::make_unique<platform::usb::CUsbBus>();
    // Without libusb (no usbfs, say) that bus reports no device; the virtual one still works.
    buses->Add(std::make_unique<platform::usb::CLibUsbTransport>());
    buses->AddVirtualBus(VirtualBusPort());
    return buses;
}
