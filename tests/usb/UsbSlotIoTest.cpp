// The I/O of an open slot, with a fake device whose transfers the test ends: read renewal, power events,
// synchronous writes that time out, interrupt records, and reports after a slot has closed.
#include <gtest/gtest.h>

#include <thread>

#include "platform/MessageSink.h"
#include "platform/usb/UsbDriver.h"
#include "tests/support/EventLoop.h"
#include "tests/usb/EventRecorder.h"
#include "tests/usb/FakeUsb.h"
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
        state.present = true;
        state.vendor = {{9, {0, 0}},          {6, {'M', 'a', 'i', 'n'}},
                        {8, {0, 0xC0, 0, 0}}, {4, {140, 0}},
                        {5, {0xBC, 2}},       {2, {0, 0}},
                        {3, {0, 0}},          {1, {0, 0}},
                        {0, {0, 0}}};
        driver.Start();
        factory = std::make_unique<CFactory>(&window, -1);
        factory->Attach(&port);
        Manager().SetTimings(0, kWriteTimeoutMs);
        Manager().Stop();
        Manager().Notify();
        // The device is identified on the manager's worker; the test starts once it is known.
        EXPECT_TRUE(PumpUntil([&] { return Manager().GetDescription(0) != nullptr; }));
    }

    ~UsbSlotIo() override
    {
        stream.reset();
        factory->Detach(&port);
        factory.reset();
        driver.Stop();
    }

    CUSBMan& Manager() { return *factory->GetManager(); }

    void OpenStream()
    {
        stream.reset(factory->CreateStream(DeviceFilter(32, 0), &port, -1, false));
        ASSERT_TRUE(PumpUntil([&] { return log.Count("OPENED") == 1; }));
        ASSERT_EQ(test::OutstandingReads(state), 1u);
    }

    bool ReadRenewed()
    {
        return PumpUntil([&] { return test::OutstandingReads(state) == 1; }, std::chrono::seconds(2));
    }

    test::FakeState state;
    test::CFakeUsbTransport transport{state};
    platform::usb::CUsbDriver driver{transport};
    test::CEventLog log;
    test::CWindowRecorder window{log};
    test::CPortRecorder port{log};
    std::unique_ptr<CFactory> factory;
    std::unique_ptr<CStreamDuplex> stream;
};

TEST_F(UsbSlotIo, ReadsAreReportedAndRenewedFromTheGuiThread)
{
    OpenStream();
    ASSERT_TRUE(test::CompleteRead(state, {1, 2, 3}));
    ASSERT_TRUE(PumpUntil([&] { return log.Count("READ") == 1; }));
    EXPECT_EQ(log.Last("READ")->data, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(log.Last("READ")->onMainThread);
    ASSERT_TRUE(ReadRenewed());

    // No bytes: nothing to report, and the read is renewed.
    ASSERT_TRUE(test::CompleteRead(state, {}));
    ASSERT_TRUE(ReadRenewed());
    EXPECT_EQ(log.Count("READ"), 1);

    // A failed read with no data: neither reported nor renewed.
    ASSERT_TRUE(test::CompleteRead(state, {}, EIO));
    PumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(test::OutstandingReads(state), 0u);
    EXPECT_EQ(log.Count("READ"), 1);
}

TEST_F(UsbSlotIo, AReadEndingInSleepIsDroppedAndResumeStartsANewOne)
{
    OpenStream();
    platform::CMessageSink::Broadcast(platform::SinkMessage::PowerBroadcast, platform::PowerSuspend);
    PumpFor(std::chrono::milliseconds(10));
    ASSERT_TRUE(test::CompleteRead(state, {1, 2, 3}, EIO));
    PumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(log.Count("READ"), 0);
    EXPECT_EQ(test::OutstandingReads(state), 0u);

    Manager().OnPowerBroadcast(7);  // other power events change nothing
    EXPECT_EQ(test::OutstandingReads(state), 0u);
    platform::CMessageSink::Broadcast(platform::SinkMessage::PowerBroadcast, platform::PowerResumeAutomatic);
    ASSERT_TRUE(ReadRenewed());
    ASSERT_TRUE(test::CompleteRead(state, {4}));
    ASSERT_TRUE(PumpUntil([&] { return log.Count("READ") == 1; }));
    EXPECT_EQ(log.Count("ERROR"), 0);
}

TEST_F(UsbSlotIo, AfterAWriteSyncTimeOutTheRecordIsNotReusedUntilTheWriteEnds)
{
    OpenStream();
    const auto frame = WakeUpFrame();
    try {
        stream->WriteSync(frame.data(), 18);
        FAIL() << "the write did not time out";
    } catch (const XUSBException& e) {
        EXPECT_EQ(e.GetResult().code, static_cast<std::uint32_t>(RESULT_BULK_WRITE_FAILED));
        EXPECT_EQ(e.GetResult().detail, static_cast<std::uint32_t>(ETIMEDOUT));
    }
    // A second synchronous write finds the record busy.
    try {
        stream->WriteSync(frame.data(), 18);
        FAIL() << "the busy record was reused";
    } catch (const XUSBException& e) {
        EXPECT_EQ(e.GetResult().code, static_cast<std::uint32_t>(RESULT_BULK_WRITE_FAILED));
    }
    // An asynchronous write waits until the timed-out transfer has ended.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        test::CompleteWrite(state);
    });
    int context = 0;
    const std::int32_t id = stream->WriteAsync(frame.data(), 18, &context);
    late.join();
    {
        std::lock_guard lock(state.mutex);
        EXPECT_EQ(state.bulkOut.size(), 1u);  // only the new one is outstanding
    }
    ASSERT_TRUE(test::CompleteWrite(state));
    ASSERT_TRUE(PumpUntil([&] { return log.Last("WRITTEN") && log.Last("WRITTEN")->context == &context; }));
    EXPECT_EQ(log.Last("WRITTEN")->writeId, id);
}

TEST_F(UsbSlotIo, InterruptRecordsArriveWithLength16)
{
    OpenStream();
    test::PushInterrupt(state, 'V');
    test::PushInterrupt(state, 'W');
    ASSERT_TRUE(PumpUntil([&] { return log.Count("INTERRUPT") == 2; }));
    EXPECT_EQ(log.Last("INTERRUPT")->length, 16u);
    EXPECT_EQ(log.Last("INTERRUPT")->data.at(0), 'W');
    EXPECT_TRUE(log.Last("INTERRUPT")->onMainThread);
}

TEST_F(UsbSlotIo, NothingReachesAStreamAfterItsSlotClosed)
{
    OpenStream();
    const auto frame = WakeUpFrame();
    stream->WriteAsync(frame.data(), 18, nullptr);
    stream.reset();  // the write and the read are outstanding; closing ends them
    EXPECT_GE(state.cancels, 1);
    EXPECT_FALSE(Manager().IsOpen(0));
    test::PushInterrupt(state, 'V');  // the device is closed: this goes nowhere
    PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(log.Count("READ"), 0);
    EXPECT_EQ(log.Count("WRITTEN"), 0);
    EXPECT_EQ(log.Count("INTERRUPT"), 0);
    EXPECT_EQ(log.Count("ERROR"), 0);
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
    int errors = 0;
    for (const auto& c : cases) {
        state.openError = c.error;
        stream.reset(factory->CreateStream(DeviceFilter(32, 0), &port, -1, false));
        ASSERT_TRUE(PumpUntil([&] { return log.Count("ERROR") == errors + 1; })) << c.error;
        ++errors;
        EXPECT_EQ(log.Last("ERROR")->result, c.result) << c.error;
        EXPECT_EQ(log.Last("ERROR")->index, 0);
        EXPECT_EQ(stream->GetSlotIndex(), 0);  // built on that slot, it stays there
        EXPECT_FALSE(stream->IsOpen());
        stream.reset();
    }
}

}  // namespace
