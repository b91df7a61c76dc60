#pragma once
// libusb on a bus emulated by umockdev, with the simulated instrument behind it (UmockdevInstrument.h):
// arrivals and removals reach the transport through libusb's hot-plug, so Sync() has nothing to do. The
// test binary runs under umockdev's preload library (run-under-umockdev).
#include <chrono>
#include <memory>

#include "platform/usb/LibUsbTransport.h"
#include "tests/libusb/UmockdevInstrument.h"
#include "tests/usb/InstrumentBus.h"

namespace test {

class CUmockdevBus : public IInstrumentBus
{
public:
    explicit CUmockdevBus(bool boundDriver = false) : m_boundDriver(boundDriver) {}
    ~CUmockdevBus() override
    {
        m_transport.reset();  // libusb goes before the testbed
        instrument.reset();
    }

    // The testbed is complete before libusb's context is made: a context made first sees no devices.
    bool Start(const sim::InstrumentConfig& config, bool plugged) override
    {
        using namespace std::chrono_literals;
        instrument = std::make_unique<CUmockdevInstrument>(config, m_boundDriver);
        // On the testbed first: an unplug asked for before that would find the bus "off" at once, while the
        // device is still being added and removed, and a context made meanwhile could list a device whose
        // removal it never hears.
        if (!instrument->WaitForBus(true, 5s))
            return false;
        if (!plugged) {
            instrument->Unplug();
            if (!instrument->WaitForBus(false, 5s))
                return false;
        }
        m_transport = std::make_unique<platform::usb::CLibUsbTransport>();
        return m_transport->InitError() == 0;
    }
    platform::usb::IUsbTransport& Transport() override { return *m_transport; }

    void Unplug() override { instrument->Unplug(); }
    void Plug() override { instrument->Plug(); }
    void WithInstrument(const std::function<void(sim::CInstrument&)>& fn) override
    {
        instrument->WithInstrument(fn);
    }
    std::string AbsentPath() const override { return "/dev/bus/usb/001/099"; }
    bool ClosedConnectionMayEndInterrupts() const override { return false; }
    bool NewPathOnReplug() const override { return true; }

    std::unique_ptr<CUmockdevInstrument> instrument;

private:
    const bool m_boundDriver;
    std::unique_ptr<platform::usb::CLibUsbTransport> m_transport;
};

}  // namespace test
