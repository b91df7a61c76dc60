#pragma once
// Simulated instruments exported by an in-process USB/IP server on a free loopback port, reached through
// the virtual-bus transport and the USB driver. The transport does not poll on its own: Sync() looks at
// the bus now, so a test decides when plugging and unplugging are noticed.
#include <chrono>
#include <memory>

#include "platform/usb/UsbDriver.h"
#include "platform/usb/UsbIpTransport.h"
#include "sim/UsbIpServer.h"

namespace test {

class CSimRig
{
public:
    explicit CSimRig(int instruments = 1, sim::InstrumentConfig config = QuietConfig())
    {
        for (int i = 0; i < instruments; ++i)
            server.AddInstrument(config);
        started = server.Start();
        transport = std::make_unique<platform::usb::CUsbIpTransport>(server.Port(), std::chrono::hours(1));
        driver = std::make_unique<platform::usb::CUsbDriver>(*transport);
        driver->Start();
    }

    ~CSimRig()
    {
        driver->Stop();
        server.Stop();
    }

    void Sync() { transport->Rescan(); }

    // Interrupt records come quickly, so that tests need not wait for them.
    static sim::InstrumentConfig QuietConfig()
    {
        sim::InstrumentConfig config;
        config.interruptInterval = sim::Duration(20000);
        return config;
    }

    sim::CUsbIpServer server{0};
    bool started = false;
    std::unique_ptr<platform::usb::CUsbIpTransport> transport;
    std::unique_ptr<platform::usb::CUsbDriver> driver;
};

}  // namespace test
