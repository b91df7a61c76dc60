#include "platform/usb/UsbBus.h"

#include "platform/usb/UsbIpTransport.h"

namespace platform::usb {

CUsbBus::~CUsbBus()
{
    for (auto it = m_buses.rbegin(); it != m_buses.rend(); ++it)
        it->driver->Stop();
}

void CUsbBus::Add(std::unique_ptr<IUsbTransport> transport)
{
    Bus bus{std::move(transport), nullptr};
    bus.driver = std::make_unique<CUsbDriver>(*bus.transport);
    bus.driver->Start();
    m_buses.push_back(std::move(bus));
}

void CUsbBus::AddVirtualBus(std::uint16_t port)
{
    Add(std::make_unique<CUsbIpTransport>(port));
}

}  // namespace platform::usb
