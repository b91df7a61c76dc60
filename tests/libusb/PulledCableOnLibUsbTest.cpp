// The cable pulled with a transfer unanswered, at every phase of an update, through libusb: the update
// engine on the tool's port over the USB layer and the libusb transport, against the simulated instrument on
// a umockdev bus. A pulled cable ends the URBs under way as the kernel does those of a device gone
// (-ESHUTDOWN), the node answers nothing more, and the instrument comes back on the next device number
// after its reboot delay. Each phase runs many times: each run ends on the phase's text, the instrument is
// found and opened again when it comes back, and nothing late from the lost device reaches the engine.
//
// The image is a small sound one of three erase blocks and four data blocks, enough for every phase: each
// request costs a few milliseconds on the emulated bus, and the whole image travels through libusb in a test
// of its own (UsbOnLibUsbTest).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/usb/LibUsbTransport.h"
#include "platform/usb/UsbDriver.h"
#include "sim/Instrument.h"
#include "tests/libusb/UmockdevInstrument.h"
#include "tests/update/SmallOsImage.h"
#include "tests/usb/PulledCable.h"
#include "tests/usb/PulledCableRun.h"

namespace {

using namespace std::chrono_literals;

// Three full data blocks of 49,130 bytes with the container's 756 bytes before them: four data blocks and
// three erase blocks of 64 KiB.
constexpr uint32_t kCodeBytes = 3 * 49130;

sim::InstrumentConfig Config(const char* fault)
{
    sim::InstrumentConfig config;
    config.interruptInterval = sim::Duration(20000);
    config.rebootDelay = sim::Duration(20000);
    config.faults.Add(fault);
    return config;
}

// One run: a fresh bus, libusb context, driver, factory, port and engine, as the window builds them.
class PulledCableRun : public test::CPulledCableRunBase
{
public:
    explicit PulledCableRun(const char* fault) : image(test::SmallOsImage(kCodeBytes))
    {
        // The testbed, with the instrument on it, comes before the libusb context, or libusb sees no device.
        bus = std::make_unique<test::CUmockdevInstrument>(Config(fault));
        EXPECT_TRUE(bus->WaitForBus(true, 5s));
        transport = std::make_unique<platform::usb::CLibUsbTransport>();
        driver = std::make_unique<platform::usb::CUsbDriver>(*transport);
        driver->Start();
        StartFront(image);
    }
    ~PulledCableRun() override
    {
        StopFront();
        driver->Stop();
        driver.reset();
        transport.reset();  // libusb goes before the testbed
        bus.reset();
    }

    ::testing::AssertionResult Ready() const
    {
        if (transport->InitError() == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "libusb_init returned " << transport->InitError();
    }

    bool Pulled()
    {
        bool pulled = false;
        bus->WithInstrument([&](sim::CInstrument& in) { pulled = in.WasPulled() || in.Arrivals() > 1; });
        return pulled;
    }

    std::vector<uint8_t> image;
    std::unique_ptr<test::CUmockdevInstrument> bus;
    std::unique_ptr<platform::usb::CLibUsbTransport> transport;
    std::unique_ptr<platform::usb::CUsbDriver> driver;
};

class PulledCableOnLibUsb : public ::testing::TestWithParam<test::PulledCablePhase>
{};

TEST_P(PulledCableOnLibUsb, EndsOnItsTextAndTheInstrumentOpensAgain)
{
    test::RunPulledCablePhaseRepeatedly<PulledCableRun>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, PulledCableOnLibUsb, ::testing::ValuesIn(test::PulledCablePhases()),
                         test::PulledCablePhaseName);

}  // namespace
