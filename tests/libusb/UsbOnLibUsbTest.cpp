// The USB layer (driver, manager, factory, streams, the tool's port and the image-transfer client) over the
// libusb transport, on a wxBase event loop, against the simulated instrument on a umockdev bus: plugging
// in is noticed through libusb's hot-plug, identified through real control transfers, read and written
// through libusb's asynchronous transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "platform/MessageSink.h"
#include "platform/usb/LibUsbTransport.h"
#include "platform/usb/UsbDriver.h"
#include "port/PortUSB.h"
#include "resources/Embedded.h"
#include "sim/Instrument.h"
#include "tests/libusb/UmockdevInstrument.h"
#include "tests/support/EventLoop.h"
#include "tests/update/RecordingProgress.h"
#include "tests/update/TestApp.h"
#include "tests/usb/EventRecorder.h"
#include "update/ITProtocol.h"
#include "update/UpdateEngine.h"
#include "usb/DeviceDescription.h"
#include "usb/Factory.h"
#include "usb/StreamDuplex.h"
#include "usb/USBMan.h"
#include "usb/WakeUpFrame.h"

namespace {

using namespace std::chrono_literals;
using namespace Ondel::USB;
using test::PumpUntil;

const DeviceFilter kInstrument(32, 0);

sim::InstrumentConfig QuietConfig()
{
    sim::InstrumentConfig config;
    config.interruptInterval = sim::Duration(20000);
    config.rebootDelay = sim::Duration(50000);
    return config;
}

class CFinish : public IITFinish
{
public:
    void ITProtocolFinished(bool success) override { calls.push_back(success); }
    std::vector<bool> calls;
};

class UsbOnLibUsb : public ::testing::Test
{
protected:
    ~UsbOnLibUsb() override
    {
        stream.reset();
        if (factory && recording)
            factory->Detach(&port);
        factory.reset();
        if (driver)
            driver->Stop();
        driver.reset();
        transport.reset();  // libusb goes before the testbed
        bus.reset();
    }

    // The instrument on the bus, the driver over libusb, and the factory whose first scan has run.
    // `recording`: the recording port sits in the factory's chain (not when a real port is used).
    void Start(const sim::InstrumentConfig& config = QuietConfig(), bool withRecorder = true)
    {
        bus = std::make_unique<test::CUmockdevInstrument>(config);
        ASSERT_TRUE(bus->WaitForBus(true, 5s));
        transport = std::make_unique<platform::usb::CLibUsbTransport>();
        ASSERT_EQ(transport->InitError(), 0);
        driver = std::make_unique<platform::usb::CUsbDriver>(*transport);
        driver->Start();
        factory = std::make_unique<CFactory>(&window, -1);
        recording = withRecorder;
        if (recording)
            factory->Attach(&port);
        Manager().SetTimings(0, 5000);
        FireScan();
    }

    CUSBMan& Manager() { return *factory->GetManager(); }

    // The scan timer runs as a 250 ms one-shot; it is fired here rather than waited for.
    void FireScan()
    {
        ASSERT_TRUE(Manager().IsRunning());
        Manager().Stop();
        Manager().Notify();
    }

    // libusb's hot-plug reaches the manager as a device change, which starts the scan timer.
    void NoticeBusAndScan()
    {
        ASSERT_TRUE(PumpUntil([&] { return Manager().IsRunning(); }));
        FireScan();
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
        return PumpUntil([&] { return log.Count(what) >= count; });
    }

    int Received(int protocol, int msgId)
    {
        int n = 0;
        bus->WithInstrument([&](sim::CInstrument& in) { n = in.Received({protocol, msgId}); });
        return n;
    }

    test::CEventLog log;
    test::CWindowRecorder window{log};
    test::CPortRecorder port{log};
    bool recording = false;
    std::unique_ptr<test::CUmockdevInstrument> bus;
    std::unique_ptr<platform::usb::CLibUsbTransport> transport;
    std::unique_ptr<platform::usb::CUsbDriver> driver;
    std::unique_ptr<CFactory> factory;
    std::unique_ptr<CStreamDuplex> stream;
};

TEST_F(UsbOnLibUsb, ThePluggedInInstrumentIsIdentifiedThroughLibusb)
{
    Start();
    ASSERT_TRUE(WaitFor("ARRIVED"));
    EXPECT_EQ(log.Last("ARRIVED")->index, 0);
    EXPECT_EQ(log.Count("MANAGER_ERROR"), 0);

    const CDeviceDescription* d = Manager().GetDescription(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetProductType(), 32);
    EXPECT_EQ(d->GetInterfaceKind(), 0);
    EXPECT_EQ(d->GetVersion(), 140);
    EXPECT_EQ(d->GetBuild(), 700);
    EXPECT_EQ(d->GetMaxFrameSize(), 49152u);
    EXPECT_EQ(d->GetProduct(), "Velmar Varud");
    EXPECT_EQ(d->GetManufacturer(), "Orvane Labs");
    EXPECT_EQ(d->GetSerialNumber(), "VV-000001");
    EXPECT_EQ(d->GetInterfaceText(), "Main");
    EXPECT_TRUE(d->GetEventNotify());
}

TEST_F(UsbOnLibUsb, AStreamCarriesFramesBothWaysAndInterruptRecords)
{
    Start();
    stream.reset(factory->CreateStream(kInstrument, &port, -1, false));
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(WaitFor("OPENED"));
    ASSERT_TRUE(stream->IsOpen());

    const auto frame = WakeUpFrame();  // a Ctrl version query
    int context = 0;
    const std::int32_t id = stream->WriteAsync(frame.data(), 18, &context);
    ASSERT_TRUE(WaitFor("WRITTEN"));
    EXPECT_EQ(log.Last("WRITTEN")->result.code, 0u);
    EXPECT_EQ(log.Last("WRITTEN")->length, 18u);
    EXPECT_EQ(log.Last("WRITTEN")->writeId, id);
    ASSERT_TRUE(WaitFor("READ"));
    EXPECT_TRUE(log.Last("READ")->onMainThread);
    EXPECT_EQ(log.Last("READ")->result.code, 0u);
    EXPECT_EQ(Received(7, 0), 1);

    stream->WriteAsync(frame.data(), 18, nullptr);  // the read was renewed
    ASSERT_TRUE(WaitFor("READ", 2));

    ASSERT_TRUE(WaitFor("INTERRUPT", 2));
    EXPECT_EQ(log.Last("INTERRUPT")->length, 16u);
    ASSERT_EQ(log.Last("INTERRUPT")->data.size(), 16u);
    EXPECT_EQ(log.Last("INTERRUPT")->data[0], 'V');
}

TEST_F(UsbOnLibUsb, UnplugDetachesBeforeTheRemovalAndAReplugOpensAgain)
{
    Start();
    stream.reset(factory->CreateStream(kInstrument, &port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED"));

    bus->Unplug();
    NoticeBusAndScan();
    ASSERT_TRUE(WaitFor("REMOVED"));
    const auto names = log.Names();
    const auto detached = std::find(names.begin(), names.end(), "DETACHED");
    ASSERT_NE(detached, names.end());
    EXPECT_LT(detached, std::find(names.begin(), names.end(), "REMOVED"));
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_FALSE(Manager().IsSlotUsed(0));

    bus->Plug();
    NoticeBusAndScan();
    ASSERT_TRUE(WaitFor("OPENED", 2));
    EXPECT_TRUE(stream->IsOpen());
}

TEST_F(UsbOnLibUsb, ADeviceHeldByAnotherProgramIsReportedWithCode2)
{
    sim::InstrumentConfig config = QuietConfig();
    config.faults.Add("held-open");
    Start(config);
    ASSERT_TRUE(WaitFor("MANAGER_ERROR"));
    EXPECT_EQ(log.Last("MANAGER_ERROR")->text, "Device already opened by another application");
    EXPECT_EQ(log.Count("ARRIVED"), 0);
}

TEST_F(UsbOnLibUsb, ClosingWithAReadOutstandingSendsExactlyOneWakeUpFrame)
{
    Start();
    stream.reset(factory->CreateStream(kInstrument, &port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED"));
    EXPECT_EQ(Received(7, 0), 0);
    stream.reset();  // closes the slot; its read is outstanding
    EXPECT_EQ(Received(7, 0), 1);
    EXPECT_FALSE(Manager().IsOpen(0));
    test::PumpFor(50ms);
    EXPECT_EQ(Received(7, 0), 1);
}

// The image-transfer client moves the OS image the tool carries through the tool's port, the USB layer and
// libusb into the instrument's update firmware. Every full data block is a frame of 49,152 bytes, a whole
// number of 512-byte packets, so each one ends with a zero-length packet.
TEST_F(UsbOnLibUsb, TheWholeImageTravelsThroughLibusb)
{
    sim::InstrumentConfig config = QuietConfig();
    config.startInUpdateFirmware = true;
    Start(config, false);
    const auto image = resources::OsImage();
    ASSERT_EQ(image.size(), 12582912u);

    wxEvtHandler owner;
    Ondel::Port::CPortUSB usbPort(factory.get(), kInstrument, &owner, false);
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
    bus->WithInstrument([&](sim::CInstrument& instrument) {
        EXPECT_TRUE(instrument.OsValid());
        EXPECT_EQ(instrument.OsVersion(), 150);
        EXPECT_EQ(instrument.OsBuild(), 720);
        const sim::FlashRegion& region = instrument.Flash().Region();
        EXPECT_TRUE(instrument.Flash().Read(region.address, static_cast<std::uint32_t>(image.size())) ==
                    std::vector<std::uint8_t>(image.begin(), image.end()));
    });
    const std::size_t fullBlocks = image.size() / (49152 - 22);
    EXPECT_GE(static_cast<std::size_t>(bus->Counters().zeroPacketUrbs), fullBlocks);
}

// A whole update as the window runs it: the engine on the tool's port, through both reboots of the
// instrument (each a removal and an arrival through libusb's hot-plug), the transfer and the final check.
TEST_F(UsbOnLibUsb, AWholeUpdateThroughLibusb)
{
    // The application object is in place before the USB layer's threads start: they post to it.
    test::CInstalledApp installed;
    Start(QuietConfig(), false);
    const auto image = resources::OsImage();
    wxEvtHandler owner;
    Ondel::Port::CPortUSB usbPort(factory.get(), kInstrument, &owner, false);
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
    bus->WithInstrument([](sim::CInstrument& instrument) {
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
    sim::InstrumentConfig config = QuietConfig();
    config.startInUpdateFirmware = true;
    Start(config, false);
    const auto image = resources::OsImage();

    wxEvtHandler owner;
    Ondel::Port::CPortUSB usbPort(factory.get(), kInstrument, &owner, false);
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

    bus->Unplug();
    NoticeBusAndScan();
    ASSERT_TRUE(PumpUntil([&] { return !usbPort.IsOpen(); }));
    test::PumpFor(100ms);
    EXPECT_TRUE(finish.calls.empty());
    EXPECT_NE(client.GetState(), CITProtocol::Finished);
    bus->WithInstrument([](sim::CInstrument& instrument) { EXPECT_FALSE(instrument.OsValid()); });

    bus->Plug();
    NoticeBusAndScan();
    ASSERT_TRUE(PumpUntil([&] { return usbPort.IsOpen(); }));
    usbPort.Unregister(&client);
}

}  // namespace
