#pragma once
// The USB layer (driver, manager, factory, streams) on a wxBase event loop over the instrument on a bus
// (InstrumentBus.h), with handlers that stand for the port and the window and note what reaches them. The
// USB layer's contract (UsbLayerContract.cpp) and each bus's own cases start from here.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/UsbDriver.h"
#include "tests/support/EventLoop.h"
#include "tests/usb/EventRecorder.h"
#include "tests/usb/InstrumentBus.h"
#include "usb/Factory.h"
#include "usb/StreamDuplex.h"
#include "usb/USBMan.h"

namespace test {

// The instrument as the streams ask for it: product type 32, the main interface.
inline const Ondel::USB::DeviceFilter kInstrument(32, 0);

// A 32-bit big-endian field of a frame.
inline std::uint32_t Get32(const std::vector<std::uint8_t>& d, std::size_t at)
{
    return (std::uint32_t(d[at]) << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3];
}

class CUsbLayerFixture : public ::testing::Test
{
protected:
    ~CUsbLayerFixture() override
    {
        m_stream.reset();
        if (m_factory && m_recording)
            m_factory->Detach(&m_port);
        m_factory.reset();
        if (m_driver)
            m_driver->Stop();
        m_driver.reset();
        m_bus.reset();  // the transport goes before the instrument
    }

    // The instrument on the bus (`plugged` false: off it), the driver over the bus's transport, and the
    // factory whose first scan has run. `withRecorder`: the recording port sits in the factory's chain, where
    // the port sits in the tool (not when the test uses a real port).
    void StartOn(std::unique_ptr<IInstrumentBus> made, const sim::InstrumentConfig& config = QuickConfig(),
                 bool plugged = true, bool withRecorder = true)
    {
        m_bus = std::move(made);
        ASSERT_TRUE(m_bus->Start(config, plugged));
        m_driver = std::make_unique<platform::usb::CUsbDriver>(m_bus->Transport());
        m_driver->Start();
        m_factory = std::make_unique<Ondel::USB::CFactory>(&m_window, -1);
        m_recording = withRecorder;
        if (m_recording)
            m_factory->Attach(&m_port);
        Manager().SetTimings(0, 5000);
        // A device that keeps failing its identification is reported after a second rather than twenty.
        Manager().SetIdentifyTimings(Ondel::USB::CUSBMan::kIdentifyTryBoundMs, 1000, 20);
        FireScan();
    }

    Ondel::USB::CUSBMan& Manager() { return *m_factory->GetManager(); }

    // The scan timer runs as a 250 ms one-shot; it is fired here rather than waited for.
    void FireScan()
    {
        ASSERT_TRUE(Manager().IsRunning());
        EXPECT_EQ(Manager().GetInterval(), Ondel::USB::CUSBMan::kScanDelayMs);
        EXPECT_TRUE(Manager().IsOneShot());
        Manager().Stop();
        Manager().Notify();
    }

    // The transport looks at the bus; its news reach the manager as a device change, which starts the scan
    // timer; the scan runs at once.
    void NoticeBusAndScan()
    {
        m_bus->Sync();
        ASSERT_TRUE(PumpUntil([&] { return Manager().IsRunning(); }));
        FireScan();
    }

    void Plug()
    {
        m_bus->Plug();
        NoticeBusAndScan();
    }

    void Unplug()
    {
        m_bus->Unplug();
        NoticeBusAndScan();
    }

    // Runs the scan at once whenever a device change has started its timer (the instrument's reboots).
    bool PumpScanningUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        return PumpUntil(
            [&] {
                if (Manager().IsRunning())
                    FireScan();
                return done();
            },
            limit);
    }

    bool WaitFor(const std::string& what, int count = 1)
    {
        return PumpUntil([&] { return m_log.Count(what) >= count; });
    }

    // How many messages of the protocol and id the instrument has received.
    int Received(int protocol, int msgId)
    {
        int n = 0;
        m_bus->WithInstrument([&](sim::CInstrument& in) { n = in.Received({protocol, msgId}); });
        return n;
    }

    CEventLog m_log;
    CWindowRecorder m_window{m_log};
    CPortRecorder m_port{m_log};
    bool m_recording = false;
    std::unique_ptr<IInstrumentBus> m_bus;
    std::unique_ptr<platform::usb::CUsbDriver> m_driver;
    std::unique_ptr<Ondel::USB::CFactory> m_factory;
    std::unique_ptr<Ondel::USB::CStreamDuplex> m_stream;
};

class UsbLayerContract : public CUsbLayerFixture, public ::testing::WithParamInterface<Bus>
{};

}  // namespace test
