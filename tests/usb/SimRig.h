#pragma once
// The virtual bus (UsbIpBus.h) with the USB driver started over its transport, for the tests of the layers
// above the USB layer's own (the port, a pulled cable). The transport does not poll on its own: Sync() looks
// at the bus now, so a test decides when plugging and unplugging are noticed.
#include <memory>

#include "platform/usb/UsbDriver.h"
#include "tests/usb/UsbIpBus.h"

namespace test {

class CSimRig
{
public:
    explicit CSimRig(int instruments = 1, sim::InstrumentConfig config = QuietConfig())
        : m_bus(instruments), server(m_bus.server)
    {
        started = m_bus.Start(config, true);
        if (started) {
            m_driver = std::make_unique<platform::usb::CUsbDriver>(m_bus.Transport());
            m_driver->Start();
        }
    }

    ~CSimRig()
    {
        if (m_driver)
            m_driver->Stop();
    }

    void Sync() { m_bus.Sync(); }
    // The virtual bus's transport, for a caller that opens a device on it directly.
    platform::usb::IUsbTransport& Transport() { return m_bus.Transport(); }

    // Interrupt records come quickly, so that tests need not wait for them.
    static sim::InstrumentConfig QuietConfig()
    {
        sim::InstrumentConfig config;
        config.interruptInterval = sim::Duration(20000);
        return config;
    }

private:
    CUsbIpBus m_bus;

public:
    sim::CUsbIpServer& server;
    bool started = false;

private:
    std::unique_ptr<platform::usb::CUsbDriver> m_driver;
};

}  // namespace test
