#pragma once
// The simulated instrument on a USB bus, as the contract suites of the transport and of the USB layer see
// it: one interface, one implementation per bus. UsbIpBus.h puts the instrument behind an in-process USB/IP
// server (the virtual bus); tests/libusb/UmockdevBus.h puts it on a bus emulated by umockdev and reaches it
// through libusb. A contract suite takes a Bus as its parameter and runs once per bus.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/usb/UsbTransport.h"
#include "sim/Instrument.h"

namespace test {

class IInstrumentBus
{
public:
    virtual ~IInstrumentBus() = default;  // the transport goes before the instrument

    // Puts the instrument on the bus (`plugged` false: off it) and makes the bus's transport, not yet
    // started; false when the bus could not be set up.
    virtual bool Start(const sim::InstrumentConfig& config, bool plugged) = 0;
    virtual platform::usb::IUsbTransport& Transport() = 0;

    // The instrument leaves the bus / comes back. The transport learns of it by itself or at the next Sync.
    virtual void Unplug() = 0;
    virtual void Plug() = 0;
    // Has the transport look at the bus now (the virtual bus is polled; libusb's hot-plug needs nothing).
    void Sync() { Transport().Rescan(); }

    // Runs fn on the instrument's model under the bus's lock.
    virtual void WithInstrument(const std::function<void(sim::CInstrument&)>& fn) = 0;
    // A path of the transport's form where no device is.
    virtual std::string AbsentPath() const = 0;
    // Whether a re-plugged device is found under a new path (a host numbers it anew).
    virtual bool NewPathOnReplug() const = 0;
    // Whether a close may end the interrupt pipe with ENODEV instead of ECANCELED (the virtual bus's reader
    // can see the connection go before the cancel reaches the pipe).
    virtual bool ClosedConnectionMayEndInterrupts() const = 0;
};

// A contract suite's parameter: the bus's name and how to make the bus. The name is what the parameter
// prints as, so CTest names each case after its bus ("Bus/UsbLayerContract.<case>/UsbIp").
struct Bus
{
    std::string name;
    std::function<std::unique_ptr<IInstrumentBus>()> make;
};

inline void PrintTo(const Bus& bus, std::ostream* out)
{
    *out << bus.name;
}

// The instantiation of a contract suite on one bus, in that bus's test file:
//   INSTANTIATE_TEST_SUITE_P(Bus, UsbLayerContract, BusOf<CUsbIpBus>("UsbIp"));
template <class B>
auto BusOf(const char* name)
{
    return ::testing::Values(
        Bus{name, [] { return std::unique_ptr<IInstrumentBus>(std::make_unique<B>()); }});
}

// The configuration the contract suites start the instrument with: interrupt records every 20 ms and
// short reboots, so that no test waits long for either.
inline sim::InstrumentConfig QuickConfig()
{
    sim::InstrumentConfig config;
    config.interruptInterval = sim::Duration(20000);
    config.rebootDelay = sim::Duration(50000);
    return config;
}

}  // namespace test
