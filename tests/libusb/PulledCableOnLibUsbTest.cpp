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

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/LibUsbTransport.h"
#include "platform/usb/UsbDriver.h"
#include "port/PortUSB.h"
#include "sim/Instrument.h"
#include "tests/libusb/UmockdevInstrument.h"
#include "tests/support/EventLoop.h"
#include "tests/update/RecordingProgress.h"
#include "tests/update/SmallOsImage.h"
#include "tests/update/TestApp.h"
#include "tests/usb/PulledCable.h"
#include "update/UpdateEngine.h"
#include "usb/Factory.h"
#include "usb/USBMan.h"

namespace {

using namespace std::chrono_literals;

constexpr int kRuns = 20;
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
class PulledCableRun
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
        factory = std::make_unique<Ondel::USB::CFactory>(&owner, -1);
        factory->GetManager()->SetTimings(0, 5000);
        port = std::make_unique<Ondel::Port::CPortUSB>(factory.get(), Ondel::USB::DeviceFilter(32, 0), &owner,
                                                       false);
        engine = std::make_unique<CUpdateEngine>(&progress, port.get(), &installed.App());
        EXPECT_TRUE(engine->ValidateImage(image.data(), uint32_t(image.size())));
    }
    ~PulledCableRun()
    {
        engine.reset();
        port.reset();
        factory.reset();
        driver->Stop();
        driver.reset();
        transport.reset();  // libusb goes before the testbed
        bus.reset();
    }

    // Runs a scan at once whenever a device change has started its timer (removals and arrivals).
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
    {
        return test::PumpUntil(
            [&] {
                if (factory->GetManager()->IsRunning()) {
                    factory->GetManager()->Stop();
                    factory->GetManager()->Notify();
                }
                return done();
            },
            limit);
    }

    bool Has(const std::string& call) const
    {
        return std::find(progress.calls.begin(), progress.calls.end(), call) != progress.calls.end();
    }

    bool Pulled()
    {
        bool pulled = false;
        bus->WithInstrument([&](sim::CInstrument& in) { pulled = in.WasPulled() || in.Arrivals() > 1; });
        return pulled;
    }

    // The application object is in place before the USB layer's threads start: they post to it.
    test::CInstalledApp installed;
    std::vector<uint8_t> image;
    wxEvtHandler owner;
    test::RecordingProgress progress;
    std::unique_ptr<test::CUmockdevInstrument> bus;
    std::unique_ptr<platform::usb::CLibUsbTransport> transport;
    std::unique_ptr<platform::usb::CUsbDriver> driver;
    std::unique_ptr<Ondel::USB::CFactory> factory;
    std::unique_ptr<Ondel::Port::CPortUSB> port;
    std::unique_ptr<CUpdateEngine> engine;
};

void RunPhase(const test::PulledCablePhase& phase)
{
    PulledCableRun run(phase.fault);
    ASSERT_EQ(run.transport->InitError(), 0);
    test::RunPulledCablePhase(run, phase);
}

TEST(PulledCableOnLibUsb, EveryPhaseEndsOnItsTextAndTheInstrumentOpensAgain)
{
    for (const test::PulledCablePhase& phase : test::PulledCablePhases()) {
        for (int i = 0; i < kRuns; ++i) {
            SCOPED_TRACE(std::string(phase.phase) + ", run " + std::to_string(i + 1));
            RunPhase(phase);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

}  // namespace
