#pragma once
// The USB buses of the process: each transport with its driver, serving device interfaces for as long as
// this object lives. The program makes one before its window; tests make their own transports instead.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/usb/UsbDriver.h"
#include "platform/usb/UsbIpPort.h"
#include "platform/usb/UsbTransport.h"

namespace platform::usb {

class CUsbBus
{
public:
    CUsbBus() = default;
    ~CUsbBus();  // stops the drivers, then the transports go
    CUsbBus(const CUsbBus&) = delete;
    CUsbBus& operator=(const CUsbBus&) = delete;

    // Serves the devices of a transport from now on.
    void Add(std::unique_ptr<IUsbTransport> transport);
    // The virtual bus: instruments exported by a USB/IP server on 127.0.0.1 (port 3240 by default).
    void AddVirtualBus(std::uint16_t port = usbip::kDefaultPort);

private:
    struct Bus
    {
        std::unique_ptr<IUsbTransport> transport;
        std::unique_ptr<CUsbDriver> driver;
    };
    std::vector<Bus> m_buses;
};

}  // namespace platform::usb
