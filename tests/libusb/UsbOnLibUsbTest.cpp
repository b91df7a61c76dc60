// The USB layer (driver, manager, factory, streams, the tool's port and the image-transfer client) over the
// libusb transport, on a wxBase event loop, against the simulated instrument on a umockdev bus: plugging
// in is noticed through libusb's hot-plug, identified through real control transfers, read and written
// through libusb's asynchronous transfers. The USB layer's contract runs here on this bus
// (tests/usb/UsbLayerContract.cpp); the cases below are whole transfers and updates through libusb.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "port/PortUSB.h"
#include "resources/Embedded.h"
#include "sim/Instrument.h"
#include "tests/libusb/UmockdevBus.h"
#include "tests/update/RecordingProgress.h"
#include "tests/update/TestApp.h"
#include "tests/usb/UsbLayerFixture.h"
#include "update/ITProtocol.h"
#include "update/UpdateEngine.h"

namespace {

using namespace std::chrono_literals;
using namespace Ondel::USB;
using test::kInstrument;
using test::PumpUntil;
using test::QuickConfig;
using test::UsbLayerContract;

INSTANTIATE_TEST_SUITE_P(Bus, UsbLayerContract, test::BusOf<test::CUmockdevBus>("LibUsb"));

class CFinish : public IITFinish
{
public:
    void ITProtocolFinished(bool success) override { calls.push_back(success); }
    std::vector<bool> calls;
};

class UsbOnLibUsb : public test::CUsbLayerFixture
{
protected:
    // The instrument on the umockdev bus and the USB layer over libusb, with the tool's own port in the
    // factory's chain instead of the recording one.
    void Start(const sim::InstrumentConfig& config)
    {
        auto made = std::make_unique<test::CUmockdevBus>();
        m_umockdev = made.get();
        StartOn(std::move(made), config, true, false);
    }

    test::CUmockdevInstrument& Instrument() { return *m_umockdev->instrument; }

    test::CUmockdevBus* m_umockdev = nullptr;
};

// The image-transfer client moves the OS image the tool carries through the tool's port, the USB layer and
// libusb into the instrument's update firmware. Every full data block is a frame of 49,152 bytes, a whole
// number of 512-byte packets, so each one ends with a zero-length packet.
TEST_F(UsbOnLibUsb, TheWholeImageTravelsThroughLibusb)
{
    sim::InstrumentConfig config = QuickConfig();
    config.startInUpdateFirmware = true;
    Start(config);
    const auto image = resources::OsImage();
    ASSERT_EQ(image.size(), 12582912u);

    wxEvtHandler owner;
    Ondel::Port::CPortUSB usbPort(m_factory.get(), kInstrument, &owner, false);
    ASSERT_TRUE(PumpUntil([&] { return usbPort.IsOpen(); }));
    test::RecordingProgress progress;
    CFinish finish;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(usbPort.GetMaxFrameSize()));
    {
        CITProtocol client(&usbPort, &finish, &progress, buffer.data(),
                           static_cast<std::uint32_t>(buffer.size()), true);
        usbPort.Register(&client);
        client.SetPause([](unsigned) {});
        client.Start(image.data(), static_cast<std::uint32_t>(image.size()));
        ASSERT_TRUE(PumpUntil([&] { return !finish.calls.empty(); }, 180s));
        EXPECT_EQ(client.GetDataBlockSize(), 49152u - 22u);
        usbPort.Unregister(&client);
    }
    EXPECT_EQ(finish.calls, std::vector<bool>{true});
    Instrument().WithInstrument([&](sim::CInstrument& instrument) {
        EXPECT_TRUE(instrument.OsValid());
        EXPECT_EQ(instrument.OsVersion(), 150);
        EXPECT_EQ(instrument.OsBuild(), 720);
        const sim::FlashRegion& region = instrument.Flash().Region();
        EXPECT_TRUE(instrument.Flash().Read(region.address, static_cast<std::uint32_t>(image.size())) ==
                    std::vector<std::uint8_t>(image.begin(), image.end()));
    });
    const std::size_t fullBlocks = image.size() / (49152 - 22);
    EXPECT_GE(static_cast<std::size_t>(Instrument().Counters().zeroPacketUrbs), fullBlocks);
}

// A whole update as the window runs it: the engine on the tool's port, through both reboots of the
// instrument (each a removal and an arrival through libusb's hot-plug), the transfer and the final check.
TEST_F(UsbOnLibUsb, AWholeUpdateThroughLibusb)
{
    // The application object is in place before the USB layer's threads start: they post to it.
    test::CInstalledApp installed;
    Start(QuickConfig());
    const auto image = resources::OsImage();
    wxEvtHandler owner;
    Ondel::Port::CPortUSB usbPort(m_factory.get(), kInstrument, &owner, false);
    test::RecordingProgress progress;
    CUpdateEngine engine(&progress, &usbPort, &installed.App());
    ASSERT_TRUE(engine.ValidateImage(image.data(), static_cast<std::uint32_t>(image.size())));
    const auto has = [&](const std::string& call) {
        return std::find(progress.calls.begin(), progress.calls.end(), call) != progress.calls.end();
    };
    ASSERT_TRUE(PumpScanningUntil([&] { return has("EnableUpdate 1"); }, 10s));
    EXPECT_TRUE(has("ShowStatus Your current OS is v1.40."));
    progress.calls.clear();

    ASSERT_TRUE(engine.StartUpdate(image.data(), static_cast<std::uint32_t>(image.size())));
    ASSERT_TRUE(PumpScanningUntil([&] { return !engine.IsBusy(); }, 180s));
    EXPECT_EQ(engine.GetState(), CUpdateEngine::Idle);
    std::vector<std::string> messages;
    for (const std::string& call : progress.calls)
        if (call.rfind("ShowMessage ", 0) == 0)
            messages.push_back(call.substr(12));
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "Rebooting to update mode...", "Freeing space for update...", "Sending update...",
                  "Restarting...", "Waiting for reboot to complete...", "Update completed successfully."}));
    EXPECT_EQ(installed.App().completed, 1);
    Instrument().WithInstrument([](sim::CInstrument& instrument) {
        EXPECT_EQ(instrument.OsVersion(), 150);
        EXPECT_EQ(instrument.OsBuild(), 720);
        EXPECT_EQ(instrument.RebootCount(), 2);
        EXPECT_EQ(instrument.Running(), sim::Firmware::Os);
    });
}

// Pulling the cable halfway through: the port closes, nothing reports success, and the instrument comes
// back (in its update firmware, as its OS is no longer sound) to be opened again.
TEST_F(UsbOnLibUsb, AnUnplugDuringTheTransferClosesThePortAndTheInstrumentComesBack)
{
    sim::InstrumentConfig config = QuickConfig();
    config.startInUpdateFirmware = true;
    Start(config);
    const auto image = resources::OsImage();

    wxEvtHandler owner;
    Ondel::Port::CPortUSB usbPort(m_factory.get(), kInstrument, &owner, false);
    ASSERT_TRUE(PumpUntil([&] { return usbPort.IsOpen(); }));
    test::RecordingProgress progress;
    CFinish finish;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(usbPort.GetMaxFrameSize()));
    CITProtocol client(&usbPort, &finish, &progress, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                       true);
    usbPort.Register(&client);
    client.SetPause([](unsigned) {});
    client.Start(image.data(), static_cast<std::uint32_t>(image.size()));
    ASSERT_TRUE(PumpUntil([&] { return Received(2, 4) >= 20; }, 60s));  // 20 data blocks arrived

    Unplug();
    ASSERT_TRUE(PumpUntil([&] { return !usbPort.IsOpen(); }));
    Instrument().WithInstrument([](sim::CInstrument& instrument) { EXPECT_FALSE(instrument.OsValid()); });

    Plug();
    ASSERT_TRUE(PumpUntil([&] { return usbPort.IsOpen(); }));
    // Up to the opening that followed, nothing reported success.
    EXPECT_TRUE(finish.calls.empty());
    EXPECT_NE(client.GetState(), CITProtocol::Finished);
    usbPort.Unregister(&client);
}

}  // namespace
