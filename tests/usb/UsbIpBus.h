#pragma once
// The virtual bus: simulated instruments exported by an in-process USB/IP server on a free loopback port,
// reached through the USB/IP transport. The transport does not poll on its own (its interval is an hour):
// Sync() looks at the bus, so a test decides when plugging and unplugging are noticed. The contract suites
// use the first instrument; the bus's own tests may put several on it.
#include <chrono>
#include <memory>

#include "platform/usb/UsbIpTransport.h"
#include "sim/UsbIpServer.h"
#include "tests/usb/InstrumentBus.h"

namespace test {

class CUsbIpBus : public IInstrumentBus
{
public:
    explicit CUsbIpBus(int instruments = 1) : m_instruments(instruments) {}
    ~CUsbIpBus() override
    {
        m_transport.reset();
        server.Stop();
    }

    bool Start(const sim::InstrumentConfig& config, bool plugged) override
    {
        for (int i = 0; i < m_instruments; ++i)
            server.AddInstrument(config);
        if (!server.Start())
            return false;
        if (!plugged)
            for (int i = 0; i < m_instruments; ++i)
                server.Unplug(i);
        m_transport = std::make_unique<platform::usb::CUsbIpTransport>(server.Port(), std::chrono::hours(1));
        return true;
    }
    platform::usb::IUsbTransport& Transport() override { return *m_transport; }

    void Unplug() override { server.Unplug(0); }
    void Plug() override { server.Plug(0); }
    void WithInstrument(const std::function<void(sim::CInstrument&)>& fn) override
    {
        server.WithInstrument(0, fn);
    }
    // No server listens on port 1.
    std::string AbsentPath() const override { return "usbip:127.0.0.1:1/none/1"; }
    bool ClosedConnectionMayEndInterrupts() const override { return true; }
    bool NewPathOnReplug() const override { return false; }

    sim::CUsbIpServer server{0};

private:
    const int m_instruments;
    std::unique_ptr<platform::usb::CUsbIpTransport> m_transport;
};

}  // namespace test
