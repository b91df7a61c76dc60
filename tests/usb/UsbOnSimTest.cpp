// The manager, the factory and the streams on a wxBase event loop, against simulated instruments exported
// by an in-process USB/IP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/DeviceRegistry.h"
#include "platform/MessageSink.h"
#include "platform/usb/InterfaceClasses.h"
#include "protocol/Crc16.h"
#include "sim/Instrument.h"
#include "tests/support/EventLoop.h"
#include "tests/usb/EventRecorder.h"
#include "tests/usb/SimRig.h"
#include "usb/DeviceDescription.h"
#include "usb/Factory.h"
#include "usb/StreamDuplex.h"
#include "usb/USBMan.h"
#include "usb/WakeUpFrame.h"
#include "usb/XUSBException.h"

namespace {

using namespace Ondel::USB;
using test::PumpUntil;

const DeviceFilter kInstrument(32, 0);

std::uint32_t Get32(const std::vector<std::uint8_t>& d, std::size_t at)
{
    return (std::uint32_t(d[at]) << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3];
}

class UsbOnSim : public ::testing::Test
{
protected:
    ~UsbOnSim() override
    {
        stream.reset();
        if (factory)
            factory->Detach(&port);
        factory.reset();
        rig.reset();
    }

    // Instruments on the bus; `plugged` false takes them off before the factory looks.
    void Start(int instruments, bool plugged = true,
               sim::InstrumentConfig config = test::CSimRig::QuietConfig())
    {
        rig = std::make_unique<test::CSimRig>(instruments, config);
        ASSERT_TRUE(rig->started) << rig->server.Error();
        if (!plugged) {
            for (int i = 0; i < instruments; ++i)
                rig->server.Unplug(i);
            rig->Sync();
        }
        factory = std::make_unique<CFactory>(&window, -1);
        factory->Attach(&port);  // where the port sits in the real chain
        Manager().SetTimings(0, 5000);
        FireScan();
    }

    CUSBMan& Manager() { return *factory->GetManager(); }

    // The scan timer runs as a 250 ms one-shot; it is fired here rather than waited for.
    void FireScan()
    {
        ASSERT_TRUE(Manager().IsRunning());
        EXPECT_EQ(Manager().GetInterval(), CUSBMan::kScanDelayMs);
        EXPECT_TRUE(Manager().IsOneShot());
        Manager().Stop();
        Manager().Notify();
    }

    // The transport looks at the bus; its news reach the manager as a device change.
    void NoticeBus()
    {
        rig->Sync();
        ASSERT_TRUE(PumpUntil([&] { return Manager().IsRunning(); }));
    }

    void Plug(int i)
    {
        rig->server.Plug(i);
        NoticeBus();
        FireScan();
    }

    void Unplug(int i)
    {
        rig->server.Unplug(i);
        NoticeBus();
        FireScan();
    }

    bool WaitFor(const std::string& what, int count = 1)
    {
        return PumpUntil([&] { return log.Count(what) >= count; });
    }

    int Received(int instrument, int protocol, int msgId)
    {
        int n = 0;
        rig->server.WithInstrument(instrument, [&](sim::CInstrument& in) {
            n = in.Received({protocol, msgId});
        });
        return n;
    }

    test::CEventLog log;
    test::CWindowRecorder window{log};
    test::CPortRecorder port{log};
    std::unique_ptr<test::CSimRig> rig;
    std::unique_ptr<CFactory> factory;
    std::unique_ptr<CStreamDuplex> stream;
};

TEST_F(UsbOnSim, PluggingInGivesOneScanAndOneDescribedArrival)
{
    Start(1, false);
    rig->server.Plug(0);
    rig->Sync();
    // A burst of device changes restarts the one timer: one scan follows.
    platform::CMessageSink::Broadcast(platform::SinkMessage::DeviceChange, 0);
    platform::CMessageSink::Broadcast(platform::SinkMessage::DeviceChange, 0);
    test::PumpFor(std::chrono::milliseconds(20));
    FireScan();
    ASSERT_TRUE(WaitFor("ARRIVED"));
    test::PumpFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(Manager().IsRunning());
    EXPECT_EQ(log.Count("ARRIVED"), 1);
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
    EXPECT_EQ(d->GetImageKind(), 0);
    EXPECT_TRUE(d->GetEventNotify());
    EXPECT_EQ(d->Describe()[0], "Main");
}

TEST_F(UsbOnSim, WaitingStreamOpensOnArrivalAndCarriesFramesBothWays)
{
    Start(1, false);
    stream.reset(factory->CreateStream(kInstrument, &port, -1, false));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetSlotIndex(), 255);
    EXPECT_FALSE(stream->IsOpen());

    Plug(0);
    ASSERT_TRUE(WaitFor("OPENED"));
    EXPECT_EQ(log.Last("OPENED")->index, 0);
    EXPECT_EQ(log.Count("ARRIVED"), 0);  // the stream took it
    ASSERT_TRUE(stream->IsOpen());
    ASSERT_NE(stream->GetDescription(), nullptr);
    EXPECT_EQ(stream->GetDescription()->GetVersion(), 140);

    int context = 0;
    const auto frame = WakeUpFrame();
    const std::int32_t id = stream->WriteAsync(frame.data(), 18, &context);
    EXPECT_GE(id, 0);
    ASSERT_TRUE(WaitFor("WRITTEN"));
    const test::SeenEvent* written = log.Last("WRITTEN");
    EXPECT_EQ(written->result.code, 0u);
    EXPECT_EQ(written->length, 18u);
    EXPECT_EQ(written->context, &context);
    EXPECT_EQ(written->writeId, id);

    ASSERT_TRUE(WaitFor("READ"));
    const test::SeenEvent* read = log.Last("READ");
    EXPECT_TRUE(read->onMainThread);
    EXPECT_EQ(read->result.code, 0u);
    ASSERT_GE(read->data.size(), 18u);
    EXPECT_EQ(Get32(read->data, 0), read->data.size());  // one block is one frame
    EXPECT_EQ(Get32(read->data, 4), 7u);                 // Ctrl
    const std::size_t n = read->data.size();
    EXPECT_EQ(Crc16(read->data.data(), static_cast<std::uint32_t>(n - 2), 0xFFFF),
              (read->data[n - 2] << 8) | read->data[n - 1]);
    EXPECT_EQ(Received(0, 7, 0), 1);

    // The read is renewed: a second question gets its answer too.
    stream->WriteAsync(frame.data(), 18, nullptr);
    ASSERT_TRUE(WaitFor("READ", 2));

    ASSERT_TRUE(WaitFor("INTERRUPT", 2));
    const test::SeenEvent* record = log.Last("INTERRUPT");
    EXPECT_TRUE(record->onMainThread);
    EXPECT_EQ(record->length, 16u);
    ASSERT_EQ(record->data.size(), 16u);
    EXPECT_EQ(record->data[0], 'V');
}

TEST_F(UsbOnSim, UnplugDetachesBeforeTheRemovalAndReplugOpensAgain)
{
    Start(1);
    stream.reset(factory->CreateStream(kInstrument, &port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED"));

    Unplug(0);
    ASSERT_TRUE(WaitFor("REMOVED"));
    const auto names = log.Names();
    const auto detached = std::find(names.begin(), names.end(), "DETACHED");
    const auto removed = std::find(names.begin(), names.end(), "REMOVED");
    ASSERT_NE(detached, names.end());
    EXPECT_LT(detached, removed);
    EXPECT_EQ(log.Last("DETACHED")->index, 0);
    EXPECT_EQ(log.Last("REMOVED")->index, 0);
    EXPECT_FALSE(Manager().IsSlotUsed(0));
    EXPECT_EQ(stream->GetSlotIndex(), 255);
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_EQ(Manager().KnownList().Count(), 0);
    // Leaving the bus is no failure of the device's pipes: the port hears of it only as a detach.
    test::PumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(log.Count("ERROR"), 0);
    for (const test::SeenEvent& e : log.events)
        EXPECT_EQ(e.result.code == 0 || e.result.code == RESULT_NONE, true) << e.what << " " << e.result.code;

    Plug(0);
    ASSERT_TRUE(WaitFor("OPENED", 2));
    EXPECT_TRUE(stream->IsOpen());
}

TEST_F(UsbOnSim, TwoInstrumentsStreamTakesTheLowerSlotAndThenWaitsForTheNextArrival)
{
    Start(2);
    ASSERT_TRUE(WaitFor("ARRIVED", 2));
    stream.reset(factory->CreateStream(kInstrument, &port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED"));
    EXPECT_EQ(stream->GetSlotIndex(), 0);

    Unplug(0);
    ASSERT_TRUE(WaitFor("DETACHED"));
    test::PumpFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(stream->IsOpen());  // the second instrument is there, but was not an arrival
    EXPECT_TRUE(Manager().IsSlotUsed(1));
    EXPECT_EQ(log.Count("OPENED"), 1);

    Plug(0);
    ASSERT_TRUE(WaitFor("OPENED", 2));
    EXPECT_EQ(stream->GetSlotIndex(), 0);  // the first free slot
}

TEST_F(UsbOnSim, DeviceHeldByAnotherProgramIsReportedWithCode2)
{
    Start(1, false);
    sim::CFaultSet held;
    held.Add("held-open");
    rig->server.SetFaults(0, held);
    Plug(0);
    ASSERT_TRUE(WaitFor("MANAGER_ERROR"));
    EXPECT_EQ(log.Last("MANAGER_ERROR")->text, "Device already opened by another application");
    EXPECT_EQ(log.Count("ARRIVED"), 0);
    EXPECT_TRUE(Manager().IsSlotUsed(0));  // listed, not announced
}

TEST_F(UsbOnSim, OpeningADeviceThatAnotherClientImportedFailsWithCode2)
{
    Start(1);
    ASSERT_TRUE(WaitFor("ARRIVED"));
    // Another program imports the instrument first.
    platform::usb::CUsbIpTransport other(rig->server.Port(), std::chrono::hours(1));
    struct NoListener : platform::usb::IUsbTransportListener
    {
        void OnUsbDeviceArrived(const platform::usb::UsbDeviceInfo&) override {}
        void OnUsbDeviceRemoved(const std::string&) override {}
    } quiet;
    other.Start(quiet);
    std::unique_ptr<platform::usb::IUsbDevice> held;
    const std::string path = platform::CDeviceRegistry::Instance().List(platform::usb::kClassGeneric).at(0);
    ASSERT_EQ(other.Open(path, held), 0);

    stream.reset(factory->CreateStream(kInstrument, &port, -1, false));
    ASSERT_TRUE(WaitFor("ERROR"));
    EXPECT_EQ(log.Last("ERROR")->result.code, static_cast<std::uint32_t>(RESULT_ALREADY_OPENED));
    EXPECT_EQ(ResultText(log.Last("ERROR")->result), "Device already opened by another application");
    EXPECT_FALSE(stream->IsOpen());
    held->Close();
    other.Stop();
}

TEST_F(UsbOnSim, ClosingWithAReadOutstandingSendsExactlyOneWakeUpFrame)
{
    Start(1);
    stream.reset(factory->CreateStream(kInstrument, &port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED"));
    test::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(Received(0, 7, 0), 0);

    stream.reset();  // closes the slot; its read is outstanding
    EXPECT_EQ(Received(0, 7, 0), 1);
    EXPECT_FALSE(Manager().IsOpen(0));
    EXPECT_TRUE(Manager().IsSlotUsed(0));
    test::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(log.Count("READ"), 0);  // the answer to the wake-up went nowhere
    EXPECT_EQ(Received(0, 7, 0), 1);

    // The slot opens again for the next stream.
    stream.reset(factory->CreateStream(kInstrument, &port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED", 2));
    EXPECT_TRUE(stream->IsOpen());
}

TEST_F(UsbOnSim, WritesLongerThanTheBufferAndSecondReadsAreRefused)
{
    Start(1);
    stream.reset(factory->CreateStream(kInstrument, &port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED"));

    std::vector<std::uint8_t> big(kSlotBufferSize + 1, 0);
    try {
        stream->WriteAsync(big.data(), static_cast<std::uint32_t>(big.size()), nullptr);
        FAIL() << "a write longer than the buffer went out";
    } catch (const XUSBException& e) {
        EXPECT_EQ(e.GetResult().code, static_cast<std::uint32_t>(RESULT_BULK_WRITE_FAILED));
        EXPECT_EQ(e.GetResult().detail, static_cast<std::uint32_t>(EMSGSIZE));
    }
    EXPECT_THROW(stream->WriteSync(big.data(), static_cast<std::uint32_t>(big.size())), XUSBException);

    std::uint8_t buffer[16];
    try {
        Manager().ReadAsync(0, buffer, sizeof buffer);
        FAIL() << "a second read went out";
    } catch (const XUSBException& e) {
        EXPECT_EQ(e.GetResult().code, static_cast<std::uint32_t>(RESULT_READ_PENDING));
        EXPECT_EQ(ResultText(e.GetResult()), "Unable to start an async bulk read: A read already sent out");
    }

    // A synchronous write is answered like any other.
    const auto frame = WakeUpFrame();
    EXPECT_EQ(stream->WriteSync(frame.data(), 18), 18u);
    ASSERT_TRUE(WaitFor("READ"));
}

// An instrument that answers its descriptors but never a vendor request: it is identified off the GUI
// thread, so the loop keeps turning while the identification waits; it is given up at its first
// unanswered request and reported in one line that names it; no stream takes it.
TEST_F(UsbOnSim, AHungInstrumentIsReportedAndTheLoopKeepsTurning)
{
    sim::InstrumentConfig config = test::CSimRig::QuietConfig();
    config.faults.Add(sim::Fault{sim::FaultKind::Hung});
    Start(1, true, config);
    stream.reset(factory->CreateStream(kInstrument, &port, -1, false));
    // The identification waits one control time-out (seconds); the loop must turn all along. The bound is
    // far above a loaded machine's pauses and far below that time-out.
    auto last = std::chrono::steady_clock::now();
    auto longest = std::chrono::steady_clock::duration::zero();
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, now - last);
            last = now;
            return log.Count("MANAGER_ERROR") > 0;
        },
        std::chrono::seconds(30)));
    EXPECT_LT(longest, std::chrono::milliseconds(1500));
    EXPECT_EQ(log.Last("MANAGER_ERROR")->text,
              "Velmar Varud does not answer. Unplug it and plug it in again.");
    test::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(log.Count("MANAGER_ERROR"), 1);
    EXPECT_EQ(log.Count("ARRIVED"), 0);
    EXPECT_EQ(log.Count("OPENED"), 0);
    EXPECT_EQ(Manager().FindSlot(Manager().KnownList().At(0).path), 0);  // listed, not usable
    EXPECT_FALSE(stream->IsOpen());
}

// Quitting while a hung instrument is being asked ends the wait at once.
TEST_F(UsbOnSim, TheManagerGoesAtOnceWhileAHungInstrumentIsAsked)
{
    sim::InstrumentConfig config = test::CSimRig::QuietConfig();
    config.faults.Add(sim::Fault{sim::FaultKind::Hung});
    Start(1, true, config);
    test::PumpFor(std::chrono::milliseconds(100));  // the identification is under way
    const auto start = std::chrono::steady_clock::now();
    factory->Detach(&port);
    factory.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(2000));  // the time-out is 5 s
    EXPECT_EQ(log.Count("MANAGER_ERROR"), 0);
}

}  // namespace
