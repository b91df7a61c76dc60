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
        : bus_(instruments), server(bus_.server)
    {
        started = bus_.Start(config, true);
        if (started) {
            driver_ = std::make_unique<platform::usb::CUsbDriver>(bus_.Transport());
            driver_->Start();
        }
    }

    ~CSimRig()
    {
        if (driver_)
            driver_->Stop();
    }

    void Sync() { bus_.Sync(); }
    // The virtual bus's transport, for a caller that opens a device on it directly.
    platform::usb::IUsbTransport& Transport() { return bus_.Transport(); }

    // Interrupt records come quickly, so that tests need not wait for them.
    static sim::InstrumentConfig QuietConfig()
    {
        sim::InstrumentConfig config;
        config.interruptInterval = sim::Duration(20000);
        return config;
    }

private:
    CUsbIpBus bus_;

public:
    sim::CUsbIpServer& server;
    bool started = false;

private:
    std::unique_ptr<platform::usb::CUsbDriver> driver_;
};

}  // namespace test
