// The USB layer on a wxBase event loop over the virtual bus (simulated instruments exported by an
// in-process USB/IP server): the USB layer's contract on this bus (UsbLayerContract.cpp), and the cases
// that need what only this bus offers: several instruments, a second USB/IP client, and a hung instrument.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "platform/DeviceRegistry.h"
#include "platform/MessageSink.h"
#include "platform/usb/InterfaceClasses.h"
#include "sim/Instrument.h"
#include "tests/usb/UsbIpBus.h"
#include "tests/usb/UsbLayerFixture.h"
#include "usb/DeviceDescription.h"
#include "usb/WakeUpFrame.h"
#include "usb/XUSBException.h"

namespace {

using namespace Ondel::USB;
using test::kInstrument;
using test::PumpUntil;
using test::UsbLayerContract;

INSTANTIATE_TEST_SUITE_P(Bus, UsbLayerContract, test::BusOf<test::CUsbIpBus>("UsbIp"));

class UsbOnSim : public test::CUsbLayerFixture
{
protected:
    // Instruments on the bus; `plugged` false takes them off before the factory looks.
    void Start(int instruments, bool plugged = true,
               const sim::InstrumentConfig& config = test::QuickConfig())
    {
        auto made = std::make_unique<test::CUsbIpBus>(instruments);
        m_sim = made.get();
        StartOn(std::move(made), config, plugged);
    }

    void PlugAt(int i)
    {
        m_sim->server.Plug(i);
        NoticeBusAndScan();
    }

    void UnplugAt(int i)
    {
        m_sim->server.Unplug(i);
        NoticeBusAndScan();
    }

    // One instrument on the bus, held open by the test's stream.
    void HoldTheInstrument()
    {
        Start(1);
        ASSERT_TRUE(WaitFor("ARRIVED"));
        m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
        ASSERT_TRUE(WaitFor("OPENED"));
    }

    test::CUsbIpBus* m_sim = nullptr;
};

// A burst of device changes restarts the one timer: one scan follows, and one arrival.
TEST_F(UsbOnSim, PluggingInGivesOneScanAndOneArrival)
{
    Start(1, false);
    m_sim->server.Plug(0);
    m_bus->Sync();
    platform::CMessageSink::Broadcast(platform::SinkMessage::DeviceChange, 0);
    platform::CMessageSink::Broadcast(platform::SinkMessage::DeviceChange, 0);
    test::PumpFor(std::chrono::milliseconds(20));
    FireScan();
    ASSERT_TRUE(WaitFor("ARRIVED"));
    test::PumpFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(Manager().IsRunning());
    EXPECT_EQ(m_log.Count("ARRIVED"), 1);
    EXPECT_EQ(m_log.Last("ARRIVED")->index, 0);
    EXPECT_EQ(m_log.Count("MANAGER_ERROR"), 0);
    ASSERT_NE(Manager().GetDescription(0), nullptr);
}

TEST_F(UsbOnSim, TwoInstrumentsStreamTakesTheLowerSlotAndThenWaitsForTheNextArrival)
{
    Start(2);
    ASSERT_TRUE(WaitFor("ARRIVED", 2));
    m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED"));
    EXPECT_EQ(m_stream->GetSlotIndex(), 0);

    UnplugAt(0);
    ASSERT_TRUE(WaitFor("DETACHED"));
    EXPECT_FALSE(m_stream->IsOpen());
    EXPECT_TRUE(Manager().IsSlotUsed(1));

    // The second instrument was there all along, but was not an arrival: the stream's next opening is on
    // the first instrument when it comes back, in the first free slot.
    PlugAt(0);
    ASSERT_TRUE(WaitFor("OPENED", 2));
    EXPECT_EQ(m_log.Count("OPENED"), 2);
    EXPECT_EQ(m_log.Last("OPENED")->index, 0);
    EXPECT_EQ(m_stream->GetSlotIndex(), 0);
}

TEST_F(UsbOnSim, OpeningADeviceThatAnotherClientImportedFailsWithCode2)
{
    Start(1);
    ASSERT_TRUE(WaitFor("ARRIVED"));
    // Another program imports the instrument first.
    platform::usb::CUsbIpTransport other(m_sim->server.Port(), std::chrono::hours(1));
    struct NoListener : platform::usb::IUsbTransportListener
    {
        void OnUsbDeviceArrived(const platform::usb::UsbDeviceInfo&) override {}
        void OnUsbDeviceRemoved(const std::string&) override {}
    } quiet;
    other.Start(quiet);
    std::unique_ptr<platform::usb::IUsbDevice> held;
    const std::string path = platform::CDeviceRegistry::Instance().List(platform::usb::kClassGeneric).at(0);
    ASSERT_EQ(other.Open(path, held), 0);

    // A refusal that may pass is tried again until the open's limit; a device that stays held then ends on
    // the refusal's text. The limit is short here.
    Manager().SetOpenRetry(
        {std::chrono::milliseconds(300), std::chrono::milliseconds(10), std::chrono::milliseconds(40)});
    const std::size_t connections = m_sim->server.ConnectionsAccepted();
    m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    ASSERT_TRUE(WaitFor("ERROR"));
    EXPECT_GE(m_sim->server.ConnectionsAccepted() - connections, 3u);  // tried again, more than once
    EXPECT_EQ(m_log.Last("ERROR")->result.code, static_cast<std::uint32_t>(RESULT_ALREADY_OPENED));
    EXPECT_EQ(ResultText(m_log.Last("ERROR")->result), "Device already opened by another application");
    EXPECT_FALSE(m_stream->IsOpen());
    held->Close();
    other.Stop();
}

// Servers refuse an import of a device that is still listed, for a moment, in their own ways: a newer one
// says busy (2), an older one or one that keeps to the protocol document says error (1); and one tears the
// identification's import down for a while after it ended. The open is tried again until it succeeds: the
// stream opens without an error, and the loop keeps turning meanwhile.
TEST_F(UsbOnSim, AnImportRefusedForAMomentIsTriedAgainUntilItOpens)
{
    struct Case
    {
        const char* what;
        std::uint32_t refusedStatus;
        int busyAfterReleaseMs;
    };
    for (const Case& c : {Case{"busy for 300 ms after an import, status 2", 2, 300},
                          Case{"busy for 300 ms after an import, status 1", 1, 300},
                          Case{"busy for 1500 ms after an import, status 1", 1, 1500}}) {
        SCOPED_TRACE(c.what);
        sim::InstrumentConfig config = test::QuickConfig();
        config.refusedStatus = c.refusedStatus;
        config.busyAfterRelease = std::chrono::milliseconds(c.busyAfterReleaseMs);
        Start(1, true, config);
        ASSERT_TRUE(WaitFor("ARRIVED"));
        const std::size_t connections = m_sim->server.ConnectionsAccepted();
        m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
        ASSERT_TRUE(PumpUntil([&] { return m_log.Count("OPENED") + m_log.Count("ERROR") > 0; },
                              std::chrono::seconds(15)));
        EXPECT_EQ(m_log.Count("ERROR"), 0);
        EXPECT_TRUE(m_stream->IsOpen());
        EXPECT_GE(m_sim->server.ConnectionsAccepted() - connections, 2u);
        m_stream.reset();
        m_factory->Detach(&m_port);
        m_factory.reset();
        m_driver.reset();
        m_bus.reset();
        m_log.events.clear();
    }
}

// A device that leaves the bus while its open is being tried again is not reported as a failed open: the
// stream goes back to waiting and takes the device when it comes back.
TEST_F(UsbOnSim, ADeviceThatGoesWhileItsOpenIsTriedAgainLeavesTheStreamWaiting)
{
    sim::InstrumentConfig config = test::QuickConfig();
    config.refusedStatus = 1;
    config.busyAfterRelease = std::chrono::milliseconds(5000);
    Start(1, true, config);
    ASSERT_TRUE(WaitFor("ARRIVED"));
    m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    ASSERT_EQ(m_stream->GetSlotIndex(), 0);
    test::PumpFor(std::chrono::milliseconds(50));
    UnplugAt(0);
    ASSERT_TRUE(WaitFor("REMOVED"));
    EXPECT_EQ(m_stream->GetSlotIndex(), 255);
    EXPECT_EQ(m_log.Count("ERROR"), 0);
    PlugAt(0);
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("OPENED") > 0; }, std::chrono::seconds(15)))
        << testing::PrintToString(m_log.Names());
    EXPECT_EQ(m_log.Count("ERROR"), 0);
}

// One stream holds the instrument; an arrival of its slot reaches another stream that waits for such an
// instrument (an arrival still queued when the first stream took the device at once). The waiting stream
// lets it pass and goes on waiting, without an error and without a second open of the device; asked
// directly, the manager refuses to open the slot again and leaves it to its holder, which keeps its reads.
TEST_F(UsbOnSim, ASlotOneStreamHoldsIsNotOpenedByAnother)
{
    ASSERT_NO_FATAL_FAILURE(HoldTheInstrument());
    ASSERT_EQ(m_stream->GetSlotIndex(), 0);

    test::CEventLog otherLog;
    test::CPortRecorder otherPort{otherLog};
    auto waiting = std::make_unique<CStreamDuplex>(m_factory.get(), kInstrument, &otherPort, -1);
    m_factory->OnDeviceAdded(0);
    ASSERT_TRUE(WaitFor("ARRIVED", 2));  // passed on along the chain to the window
    EXPECT_EQ(waiting->GetSlotIndex(), 255);
    EXPECT_FALSE(waiting->IsOpen());
    EXPECT_EQ(otherLog.Count("ERROR"), 0);
    EXPECT_EQ(otherLog.Count("OPENED"), 0);
    EXPECT_THROW(Manager().OpenPort(0, waiting.get()), XUSBException);
    waiting.reset();

    const auto frame = WakeUpFrame();
    m_stream->WriteAsync(frame.data(), 18, nullptr);
    ASSERT_TRUE(WaitFor("READ"));
    EXPECT_TRUE(m_stream->IsOpen());
    EXPECT_EQ(m_log.Count("ERROR"), 0);
    EXPECT_EQ(m_log.Count("DETACHED"), 0);
}

// A stream made on a slot whose open fails keeps that slot's number; when it goes, it closes nothing of the
// stream that holds the slot.
TEST_F(UsbOnSim, AStreamWhoseOpenFailedLeavesTheHoldersDeviceOpenWhenItGoes)
{
    ASSERT_NO_FATAL_FAILURE(HoldTheInstrument());

    test::CEventLog otherLog;
    test::CPortRecorder otherPort{otherLog};
    auto refused = std::make_unique<CStreamDuplex>(m_factory.get(), 0, &otherPort, -1);
    ASSERT_TRUE(PumpUntil([&] { return otherLog.Count("ERROR") > 0; }));
    EXPECT_EQ(otherLog.Last("ERROR")->result.code, static_cast<std::uint32_t>(RESULT_ALREADY_OPENED));
    EXPECT_EQ(refused->GetSlotIndex(), 0);
    refused.reset();

    EXPECT_TRUE(m_stream->IsOpen());
    const auto frame = WakeUpFrame();
    m_stream->WriteAsync(frame.data(), 18, nullptr);
    ASSERT_TRUE(WaitFor("READ"));
    EXPECT_EQ(m_log.Count("ERROR"), 0);
}

// The factory's arrival goes along the chain of streams; the newest of them going before the arrival was
// taken does not take the arrival with it: the waiting stream behind it opens the device.
TEST_F(UsbOnSim, AnArrivalStillQueuedWhenTheNewestStreamGoesReachesTheOthers)
{
    Start(1);
    ASSERT_TRUE(WaitFor("ARRIVED"));
    m_stream = std::make_unique<CStreamDuplex>(m_factory.get(), kInstrument, &m_port, -1);
    test::CEventLog otherLog;
    test::CPortRecorder otherPort{otherLog};
    auto newest = std::make_unique<CStreamDuplex>(m_factory.get(), DeviceFilter(99, 0), &otherPort, -1);
    m_factory->OnDeviceAdded(0);
    newest.reset();
    ASSERT_TRUE(WaitFor("OPENED"));
    EXPECT_EQ(m_stream->GetSlotIndex(), 0);
    EXPECT_TRUE(m_stream->IsOpen());
}

// An instrument that answers its descriptors but never a vendor request: it is identified off the GUI
// thread, so the loop keeps turning while the identification waits; it is given up when its bounded try
// has ended and its window for being asked again has passed, and reported in one line that names it; no
// stream takes it.
TEST_F(UsbOnSim, AHungInstrumentIsReportedAndTheLoopKeepsTurning)
{
    sim::InstrumentConfig config = test::QuickConfig();
    config.faults.Add(sim::Fault{sim::FaultKind::Hung});
    Start(1, true, config);
    m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    // The identification waits one control time-out (seconds); the loop must turn all along. The bound is
    // far above a loaded machine's pauses and far below that time-out.
    auto last = std::chrono::steady_clock::now();
    auto longest = std::chrono::steady_clock::duration::zero();
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, now - last);
            last = now;
            return m_log.Count("MANAGER_ERROR") > 0;
        },
        std::chrono::seconds(30)));
    EXPECT_LT(longest, std::chrono::milliseconds(1500));
    EXPECT_EQ(m_log.Last("MANAGER_ERROR")->text,
              "Velmar Varud does not answer. Unplug it and plug it in again.");
    test::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(m_log.Count("MANAGER_ERROR"), 1);
    EXPECT_EQ(m_log.Count("ARRIVED"), 0);
    EXPECT_EQ(m_log.Count("OPENED"), 0);
    EXPECT_EQ(Manager().FindSlot(Manager().KnownList().At(0).path), 0);  // listed, not usable
    EXPECT_FALSE(m_stream->IsOpen());
}

// An instrument held by another program for a moment after it came onto the bus, or stalling its serial
// number's request once: it is asked again and announced with its serial, with no error on the way.
class AskedAgainOnSim : public UsbOnSim, public ::testing::WithParamInterface<const char*>
{};

TEST_P(AskedAgainOnSim, AndAnnouncedWithItsSerial)
{
    sim::InstrumentConfig config = test::QuickConfig();
    config.faults.Add(GetParam());
    Start(1, true, config);
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("ARRIVED") + m_log.Count("MANAGER_ERROR") > 0; }));
    test::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(m_log.Count("MANAGER_ERROR"), 0);
    ASSERT_EQ(m_log.Count("ARRIVED"), 1);
    ASSERT_NE(Manager().GetDescription(0), nullptr);
    EXPECT_EQ(Manager().GetDescription(0)->GetSerialNumber(), config.serial);
}

INSTANTIATE_TEST_SUITE_P(Faults, AskedAgainOnSim,
                         ::testing::Values("held-open:300", "stall-descriptor:3:once"));

// An instrument that leaves one request it can do without unanswered (its firmware does not know it, and
// the request times out) is still announced, with everything else it said.
TEST_F(UsbOnSim, AnInstrumentLeavingAnOptionalRequestUnansweredIsStillAnnounced)
{
    sim::InstrumentConfig config = test::QuickConfig();
    config.faults.Add("hung:0");
    Start(1, true, config);
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("ARRIVED") + m_log.Count("MANAGER_ERROR") > 0; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(m_log.Count("MANAGER_ERROR"), 0);
    ASSERT_EQ(m_log.Count("ARRIVED"), 1);
    const CDeviceDescription* description = Manager().GetDescription(0);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->GetSerialNumber(), config.serial);
    EXPECT_EQ(description->GetValue0(), 0xFFFF);  // the unanswered one
    EXPECT_NE(description->GetValue1(), 0xFFFF);  // asked after it
}

// Quitting while a hung instrument is being asked ends the wait at once.
TEST_F(UsbOnSim, TheManagerGoesAtOnceWhileAHungInstrumentIsAsked)
{
    sim::InstrumentConfig config = test::QuickConfig();
    config.faults.Add(sim::Fault{sim::FaultKind::Hung});
    Start(1, true, config);
    test::PumpFor(std::chrono::milliseconds(100));  // the identification is under way
    const auto start = std::chrono::steady_clock::now();
    m_factory->Detach(&m_port);
    m_factory.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(2000));  // the time-out is 5 s
    EXPECT_EQ(m_log.Count("MANAGER_ERROR"), 0);
}

// As many instruments as the manager has slots, each with a stream, and every stream writing several
// frames back to back, all slots at once: every frame goes out and is answered, and each slot reports its
// writes in the order they were asked for.
TEST_F(UsbOnSim, EverySlotWritesAtOnceEachInItsOwnOrder)
{
    constexpr int kInstruments = CFactory::kSlotCount;
    constexpr int kWrites = 4;
    Start(kInstruments);
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("ARRIVED") == kInstruments; }, std::chrono::seconds(120)));
    std::vector<std::unique_ptr<CStreamDuplex>> streams;
    for (int i = 0; i < kInstruments; ++i)
        streams.emplace_back(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED", kInstruments));

    const auto frame = WakeUpFrame();
    std::map<int, std::vector<std::int32_t>> asked;  // per slot
    for (int w = 0; w < kWrites; ++w)
        for (auto& s : streams)
            asked[s->GetSlotIndex()].push_back(s->WriteAsync(frame.data(), 18, nullptr));
    const int all = kInstruments * kWrites;
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("WRITTEN") == all && m_log.Count("READ") == all; },
                          std::chrono::seconds(120)));
    std::map<int, std::vector<std::int32_t>> reported;
    for (const test::SeenEvent& e : m_log.events)
        if (e.what == "WRITTEN") {
            EXPECT_EQ(e.result.code, 0u);
            reported[e.index].push_back(e.writeId);
        }
    EXPECT_EQ(reported, asked);
    for (int i = 0; i < kInstruments; ++i)
        m_sim->server.WithInstrument(i, [&](sim::CInstrument& in) {
            EXPECT_EQ(in.Received({7, 0}), kWrites) << i;
        });
    streams.clear();
}

}  // namespace
