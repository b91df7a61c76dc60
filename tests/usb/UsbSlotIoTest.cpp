// The I/O of an open slot, with a fake device whose transfers the test ends: read renewal, power events,
// synchronous writes that time out, interrupt records, and reports after a slot has closed.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform/MessageSink.h"
#include "platform/usb/UsbDriver.h"
#include "tests/support/EventLoop.h"
#include "tests/usb/EventRecorder.h"
#include "tests/usb/FakeUsb.h"
#include "usb/Event.h"
#include "usb/Factory.h"
#include "usb/StreamDuplex.h"
#include "usb/USBMan.h"
#include "usb/WakeUpFrame.h"
#include "usb/XUSBException.h"

namespace {

using namespace Ondel::USB;
using test::PumpFor;
using test::PumpUntil;

constexpr int kWriteTimeoutMs = 200;  // instead of 5000, through the manager's seam

class UsbSlotIo : public ::testing::Test
{
protected:
    UsbSlotIo()
    {
        m_state.present = true;
        m_state.vendor = {{9, {0, 0}},          {6, {'M', 'a', 'i', 'n'}},
                          {8, {0, 0xC0, 0, 0}}, {4, {140, 0}},
                          {5, {0xBC, 2}},       {2, {0, 0}},
                          {3, {0, 0}},          {1, {0, 0}},
                          {0, {0, 0}}};
        m_driver.Start();
        m_factory = std::make_unique<CFactory>(&m_window, -1);
        m_factory->Attach(&m_port);
        Manager().SetTimings(0, kWriteTimeoutMs);
        Manager().Stop();
        Manager().Notify();
        // The device is identified on the manager's worker; the test starts once it is known.
        EXPECT_TRUE(PumpUntil([&] { return Manager().GetDescription(0) != nullptr; }));
    }

    ~UsbSlotIo() override
    {
        m_stream.reset();
        m_factory->Detach(&m_port);
        m_factory.reset();
        m_driver.Stop();
    }

    CUSBMan& Manager() { return *m_factory->GetManager(); }

    void OpenStream()
    {
        m_stream.reset(m_factory->CreateStream(DeviceFilter(32, 0), &m_port, -1, false));
        ASSERT_TRUE(PumpUntil([&] { return m_log.Count("OPENED") == 1; }));
        ASSERT_EQ(test::OutstandingReads(m_state), 1u);
    }

    bool ReadRenewed()
    {
        return PumpUntil([&] { return test::OutstandingReads(m_state) == 1; }, std::chrono::seconds(2));
    }

    // Three different frames: the wake-up query with its last bytes changed.
    static std::vector<std::vector<std::uint8_t>> Frames()
    {
        std::vector<std::vector<std::uint8_t>> frames;
        for (std::uint8_t i = 0; i < 3; ++i) {
            const auto frame = WakeUpFrame();
            frames.emplace_back(frame.begin(), frame.end());
            frames.back().back() = i;
        }
        return frames;
    }

    // Asks for every frame's write at once, each with its own context; the ids in the order asked.
    std::vector<std::int32_t> WriteAll(const std::vector<std::vector<std::uint8_t>>& frames, int* contexts)
    {
        std::vector<std::int32_t> ids;
        for (std::size_t i = 0; i < frames.size(); ++i)
            ids.push_back(
                m_stream->WriteAsync(frames[i].data(), std::uint32_t(frames[i].size()), &contexts[i]));
        return ids;
    }

    // The WRITTEN events in the order they came.
    std::vector<test::SeenEvent> Written() const
    {
        std::vector<test::SeenEvent> written;
        for (const test::SeenEvent& e : m_log.events)
            if (e.what == "WRITTEN")
                written.push_back(e);
        return written;
    }

    // Waits for what the worker threads do alone, without running the event loop.
    static bool WithoutTheLoop(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    test::FakeState m_state;
    test::CFakeUsbTransport m_transport{m_state};
    platform::usb::CUsbDriver m_driver{m_transport};
    test::CEventLog m_log;
    test::CWindowRecorder m_window{m_log};
    test::CPortRecorder m_port{m_log};
    std::unique_ptr<CFactory> m_factory;
    std::unique_ptr<CStreamDuplex> m_stream;
};

TEST_F(UsbSlotIo, ReadsAreReportedAndRenewedFromTheGuiThread)
{
    OpenStream();
    ASSERT_TRUE(test::CompleteRead(m_state, {1, 2, 3}));
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("READ") == 1; }));
    EXPECT_EQ(m_log.Last("READ")->data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(m_log.Last("READ")->onMainThread);
    ASSERT_TRUE(ReadRenewed());

    // No bytes: nothing to report, and the read is renewed.
    ASSERT_TRUE(test::CompleteRead(m_state, {}));
    ASSERT_TRUE(ReadRenewed());
    EXPECT_EQ(m_log.Count("READ"), 1);

    // A failed read with no data: neither reported nor renewed.
    ASSERT_TRUE(test::CompleteRead(m_state, {}, EIO));
    PumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(test::OutstandingReads(m_state), 0u);
    EXPECT_EQ(m_log.Count("READ"), 1);
}

TEST_F(UsbSlotIo, AReadEndingInSleepIsDroppedAndResumeStartsANewOne)
{
    OpenStream();
    platform::CMessageSink::Broadcast(platform::SinkMessage::PowerBroadcast, platform::PowerSuspend);
    PumpFor(std::chrono::milliseconds(10));
    ASSERT_TRUE(test::CompleteRead(m_state, {1, 2, 3}, EIO));
    PumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(m_log.Count("READ"), 0);
    EXPECT_EQ(test::OutstandingReads(m_state), 0u);

    Manager().OnPowerBroadcast(7);  // other power events change nothing
    EXPECT_EQ(test::OutstandingReads(m_state), 0u);
    platform::CMessageSink::Broadcast(platform::SinkMessage::PowerBroadcast, platform::PowerResumeAutomatic);
    ASSERT_TRUE(ReadRenewed());
    ASSERT_TRUE(test::CompleteRead(m_state, {4}));
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("READ") == 1; }));
    EXPECT_EQ(m_log.Count("ERROR"), 0);
}

TEST_F(UsbSlotIo, AfterAWriteSyncTimeOutTheRecordIsNotReusedUntilTheWriteEnds)
{
    OpenStream();
    const auto frame = WakeUpFrame();
    try {
        m_stream->WriteSync(frame.data(), 18);
        FAIL() << "the write did not time out";
    } catch (const XUSBException& e) {
        EXPECT_EQ(e.GetResult().code, static_cast<std::uint32_t>(RESULT_BULK_WRITE_FAILED));
        EXPECT_EQ(e.GetResult().detail, static_cast<std::uint32_t>(ETIMEDOUT));
    }
    // A second synchronous write finds the record busy.
    try {
        m_stream->WriteSync(frame.data(), 18);
        FAIL() << "the busy record was reused";
    } catch (const XUSBException& e) {
        EXPECT_EQ(e.GetResult().code, static_cast<std::uint32_t>(RESULT_BULK_WRITE_FAILED));
    }
    // An asynchronous write waits in the slot's queue until the timed-out transfer has ended, and the caller
    // does not wait with it.
    int context = 0;
    const std::int32_t id = m_stream->WriteAsync(frame.data(), 18, &context);
    EXPECT_EQ(test::OutstandingWrites(m_state), 1u);  // only the timed-out one is outstanding
    EXPECT_EQ(Manager().QueuedWrites(0), 1u);
    ASSERT_TRUE(test::CompleteWrite(m_state));
    ASSERT_TRUE(PumpUntil([&] { return test::OutstandingWrites(m_state) == 1; }));  // now the new one
    EXPECT_EQ(Manager().QueuedWrites(0), 0u);
    ASSERT_TRUE(test::CompleteWrite(m_state));
    ASSERT_TRUE(
        PumpUntil([&] { return m_log.Last("WRITTEN") && m_log.Last("WRITTEN")->context == &context; }));
    EXPECT_EQ(m_log.Last("WRITTEN")->writeId, id);
}

// Three frames of the slot asked for at once: each id comes back at once, the first frame goes out and the
// others wait; the completion thread starts each when the one before has ended (the event loop is not
// run meanwhile), and the reports come in the same order.
TEST_F(UsbSlotIo, WritesQueueBehindTheOneOnTheWireAndGoOutInOrder)
{
    OpenStream();
    const auto frames = Frames();
    int contexts[3] = {};
    const std::vector<std::int32_t> ids = WriteAll(frames, contexts);
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_EQ(ids[2], ids[1] + 1);
    EXPECT_EQ(test::OutstandingWrites(m_state), 1u);
    EXPECT_EQ(Manager().QueuedWrites(0), 2u);

    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(WithoutTheLoop([&] { return test::OutstandingWrites(m_state) == 1; })) << i;
        {
            std::lock_guard lock(m_state.mutex);
            EXPECT_EQ(m_state.bulkOut.front().out, frames[i]) << i;
        }
        ASSERT_TRUE(test::CompleteWrite(m_state));
    }
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("WRITTEN") == 3; }));
    const auto written = Written();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(written[i].writeId, ids[i]) << i;
        EXPECT_EQ(written[i].context, &contexts[i]) << i;
        EXPECT_EQ(written[i].result, (UsbResult{RESULT_SUCCESS, 0})) << i;
        EXPECT_EQ(written[i].length, frames[i].size()) << i;
    }
}

// Closing the slot drops its queued writes unreported, as it drops the report of the one on the wire; the
// next opening of the slot starts with none of them.
TEST_F(UsbSlotIo, ClosingDropsTheQueuedWritesAsTheOneOnTheWire)
{
    OpenStream();
    const auto frames = Frames();
    for (const auto& frame : frames)
        m_stream->WriteAsync(frame.data(), std::uint32_t(frame.size()), nullptr);
    m_stream.reset();
    EXPECT_FALSE(Manager().IsOpen(0));
    EXPECT_EQ(Manager().QueuedWrites(0), 0u);
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m_log.Count("WRITTEN"), 0);
    EXPECT_EQ(m_log.Count("ERROR"), 0);
    {
        std::lock_guard lock(m_state.mutex);
        EXPECT_EQ(m_state.written.size(), 1u);  // only the first reached the device
    }

    m_stream.reset(m_factory->CreateStream(DeviceFilter(32, 0), &m_port, -1, false));
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("OPENED") == 2; }));
    int context = 0;
    const std::int32_t id = m_stream->WriteAsync(frames[0].data(), std::uint32_t(frames[0].size()), &context);
    EXPECT_EQ(test::OutstandingWrites(m_state), 1u);
    ASSERT_TRUE(test::CompleteWrite(m_state));
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("WRITTEN") == 1; }));
    PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(m_log.Count("WRITTEN"), 1);
    EXPECT_EQ(m_log.Last("WRITTEN")->writeId, id);
    EXPECT_EQ(m_log.Last("WRITTEN")->context, &context);
    EXPECT_EQ(test::OutstandingWrites(m_state), 0u);
}

// The device goes while a write is on the wire and two wait: the one on the wire ends with the device's
// failure, and each queued one, refused by the gone device, ends with the same result, in order.
TEST_F(UsbSlotIo, AGoneDeviceEndsTheQueuedWritesWithTheResultOfTheOneOnTheWire)
{
    OpenStream();
    const auto frames = Frames();
    int contexts[3] = {};
    const std::vector<std::int32_t> ids = WriteAll(frames, contexts);
    {
        std::lock_guard lock(m_state.mutex);
        m_state.bulkOutError = ENODEV;
    }
    ASSERT_TRUE(test::CompleteWrite(m_state, ENODEV));
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("WRITTEN") == 3; }));
    const auto written = Written();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(written[i].writeId, ids[i]) << i;
        EXPECT_EQ(written[i].context, &contexts[i]) << i;
        EXPECT_EQ(written[i].result, (UsbResult{RESULT_BULK_WRITE_FAILED, ENODEV})) << i;
    }
    EXPECT_EQ(Manager().QueuedWrites(0), 0u);
    {
        std::lock_guard lock(m_state.mutex);
        EXPECT_EQ(m_state.written.size(), 1u);
    }
}

TEST_F(UsbSlotIo, InterruptRecordsArriveWithLength16)
{
    OpenStream();
    test::PushInterrupt(m_state, 'V');
    test::PushInterrupt(m_state, 'W');
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("INTERRUPT") == 2; }));
    EXPECT_EQ(m_log.Last("INTERRUPT")->length, 16u);
    EXPECT_EQ(m_log.Last("INTERRUPT")->data.at(0), 'W');
    EXPECT_TRUE(m_log.Last("INTERRUPT")->onMainThread);
}

TEST_F(UsbSlotIo, NothingReachesAStreamAfterItsSlotClosed)
{
    OpenStream();
    const auto frame = WakeUpFrame();
    m_stream->WriteAsync(frame.data(), 18, nullptr);
    m_stream.reset();  // the write and the read are outstanding; closing ends them
    EXPECT_GE(m_state.cancels, 1);
    EXPECT_FALSE(Manager().IsOpen(0));
    test::PushInterrupt(m_state, 'V');  // the device is closed: this goes nowhere
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(m_log.Count("READ"), 0);
    EXPECT_EQ(m_log.Count("WRITTEN"), 0);
    EXPECT_EQ(m_log.Count("INTERRUPT"), 0);
    EXPECT_EQ(m_log.Count("ERROR"), 0);
}

// A device that leaves and is back under the same path before the next scan (a reboot quicker than the
// scan's delay, through a driver that keeps the interface path): the removal it was said to have is a
// removal at once, so the stream hears of it, and the scan then lists the device anew.
TEST_F(UsbSlotIo, ADeviceSaidToBeRemovedGoesAtOnceThoughItIsBackUnderTheSamePath)
{
    OpenStream();
    for (const bool present : {false, true}) {
        {
            std::lock_guard lock(m_state.mutex);
            m_state.present = present;
        }
        m_transport.Rescan();
    }
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("DETACHED") == 1; }, std::chrono::seconds(2)));
    EXPECT_EQ(m_log.Count("REMOVED"), 1);
    EXPECT_FALSE(m_stream->IsOpen());
    EXPECT_EQ(m_stream->GetSlotIndex(), 255);

    Manager().Stop();
    Manager().Notify();  // the scan finds it again: a new arrival, which the waiting stream opens
    ASSERT_TRUE(PumpUntil([&] { return m_log.Count("OPENED") == 2; }));
    EXPECT_TRUE(m_stream->IsOpen());
}

// A refusal that may pass, of a device that is still listed, is tried again with a growing pause until the
// open succeeds; what cannot pass ends the open at its first try. The pauses here are short.
TEST_F(UsbSlotIo, ARefusalThatMayPassIsTriedAgainUntilTheDeviceOpens)
{
    const struct
    {
        int error;  // as the transport says it (the driver reads busy as held elsewhere)
        int tries;  // opens asked for in all
        bool opens;
    } cases[] = {
        {EBUSY, 4, true},  {EACCES, 4, true}, {ENODEV, 4, true},
        {ENOENT, 4, true}, {EIO, 1, false},   {EPIPE, 1, false},
    };
    Manager().SetOpenRetry(
        {std::chrono::milliseconds(2000), std::chrono::milliseconds(1), std::chrono::milliseconds(4)});
    for (const auto& c : cases) {
        {
            std::lock_guard lock(m_state.mutex);
            m_state.openError = c.error;
            m_state.openErrorTimes = 3;
            m_state.opens = 0;
        }
        m_log.events.clear();
        m_stream.reset(m_factory->CreateStream(DeviceFilter(32, 0), &m_port, -1, false));
        ASSERT_TRUE(PumpUntil([&] { return m_log.Count("OPENED") + m_log.Count("ERROR") > 0; })) << c.error;
        EXPECT_EQ(m_log.Count("OPENED"), c.opens ? 1 : 0) << c.error;
        EXPECT_EQ(m_stream->IsOpen(), c.opens) << c.error;
        {
            std::lock_guard lock(m_state.mutex);
            EXPECT_EQ(m_state.opens, c.tries) << c.error;
        }
        m_stream.reset();
    }
}

TEST_F(UsbSlotIo, AFailedOpenIsAnErrorEventAndLeavesNothingOpen)
{
    // What the transport says when the device cannot be opened, and what the stream reports.
    const struct
    {
        int error;
        UsbResult result;
    } cases[] = {
        {EIO, {RESULT_OPEN_FAILED, EIO}},
        {EBUSY, {RESULT_ALREADY_OPENED, 0}},  // held by another program
        {EACCES, {RESULT_NOT_PERMITTED, 0}},  // this user may not open the device node
    };
    Manager().SetOpenRetry({std::chrono::milliseconds(0)});  // each refusal ends the open at once
    int errors = 0;
    for (const auto& c : cases) {
        m_state.openError = c.error;
        m_stream.reset(m_factory->CreateStream(DeviceFilter(32, 0), &m_port, -1, false));
        ASSERT_TRUE(PumpUntil([&] { return m_log.Count("ERROR") == errors + 1; })) << c.error;
        ++errors;
        EXPECT_EQ(m_log.Last("ERROR")->result, c.result) << c.error;
        EXPECT_EQ(m_log.Last("ERROR")->index, 0);
        EXPECT_EQ(m_stream->GetSlotIndex(), 0);  // built on that slot, it stays there
        EXPECT_FALSE(m_stream->IsOpen());
        m_stream.reset();
    }
}

// A factory without an owner: its chain ends at the factory itself. Its events go along the whole chain once
// (through a handler that lets them pass) and end there, unprocessed.
TEST(UsbFactoryChain, AnEventOfAFactoryWithoutAnOwnerGoesAlongItsChainOnce)
{
    test::CEventLog log;
    test::CPortRecorder passing{log};
    CFactory factory(nullptr, -1);
    factory.Attach(&passing);
    int seen = 0;
    passing.Bind(wxEventTypeTag<wxEvent>(EVT_USB_DEVICE_ARRIVED), [&seen](wxEvent& event) {
        ++seen;
        event.Skip();
    });
    factory.OnDeviceAdded(3);
    ASSERT_TRUE(PumpUntil([&] { return seen > 0; }));
    PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(seen, 1);
    factory.Detach(&passing);
}

}  // namespace
