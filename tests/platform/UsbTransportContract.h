#pragma once
// What every USB transport must do with the instrument (UsbTransport.h): list it, notice it leave and come
// back, open it for one user, carry control, bulk and interrupt transfers, cancel, close, and end transfers
// when the device goes. The cases (UsbTransportContract.cpp) run once per bus: each bus's test file
// instantiates the suite with its Bus beside its own cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/usb/InstrumentBus.h"
#include "tests/usb/TransferLog.h"
#include "tests/usb/TransportListener.h"

namespace test {

// The instrument on a bus, the bus's transport started and the instrument's arrival seen; the contract and
// each bus's own cases start from here.
class CTransportFixture : public ::testing::Test
{
protected:
    void StartOn(std::unique_ptr<IInstrumentBus> made)
    {
        bus = std::move(made);
        ASSERT_TRUE(bus->Start(QuickConfig(), true));
        bus->Transport().Start(listener);
        ASSERT_TRUE(listener.WaitForArrivals(1));
    }
    void TearDown() override
    {
        device.reset();
        if (bus)
            bus->Transport().Stop();
        bus.reset();
    }

    std::string FirstPath() { return listener.Arrivals().front().path; }
    int OpenFirst() { return bus->Transport().Open(FirstPath(), device); }
    // A vendor IN request to the device; `data` gets what came.
    int VendorIn(std::uint8_t request, std::uint16_t length, std::vector<std::uint8_t>& data)
    {
        data.assign(length, 0);
        std::size_t got = 0;
        const int error = device->Control({0xC0, request, 0, 0, length}, data.data(), got, 1000);
        data.resize(got);
        return error;
    }

    std::unique_ptr<IInstrumentBus> bus;
    CTransportListener listener;
    CInterruptLog interrupts;  // before the device: its pipe reports into it until the device is closed
    std::unique_ptr<platform::usb::IUsbDevice> device;
};

class UsbTransportContract : public CTransportFixture, public ::testing::WithParamInterface<Bus>
{
protected:
    void SetUp() override { StartOn(GetParam().make()); }
};

}  // namespace test
