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
        m_bus = std::move(made);
        ASSERT_TRUE(m_bus->Start(QuickConfig(), true));
        m_bus->Transport().Start(m_listener);
        ASSERT_TRUE(m_listener.WaitForArrivals(1));
    }
    void TearDown() override
    {
        m_device.reset();
        if (m_bus)
            m_bus->Transport().Stop();
        m_bus.reset();
    }

    std::string FirstPath() { return m_listener.Arrivals().front().path; }
    int OpenFirst() { return m_bus->Transport().Open(FirstPath(), m_device); }
    // A vendor IN request to the device; `data` gets what came.
    int VendorIn(std::uint8_t request, std::uint16_t length, std::vector<std::uint8_t>& data)
    {
        data.assign(length, 0);
        std::size_t got = 0;
        const int error = m_device->Control({0xC0, request, 0, 0, length}, data.data(), got, 1000);
        data.resize(got);
        return error;
    }

    std::unique_ptr<IInstrumentBus> m_bus;
    CTransportListener m_listener;
    CInterruptLog m_interrupts;  // before the device: its pipe reports into it until the device is closed
    std::unique_ptr<platform::usb::IUsbDevice> m_device;
};

class UsbTransportContract : public CTransportFixture, public ::testing::WithParamInterface<Bus>
{
protected:
    void SetUp() override { StartOn(GetParam().make()); }
};

}  // namespace test
