// The tool's USB layer through the stand-in driver, installed in the Wine prefix (run-driver-test): the
// test plays the bridge (FakeBridge) and drives the USB manager of the program on unit 0's interface,
// where the kernel completes the slot's transfers and a write may be started on the manager's completion
// thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "FakeBridge.h"
#include "ToolSide.h"
#include "tests/support/EventLoop.h"
#include "usb/FactoryCallback.h"
#include "usb/StreamCallback.h"
#include "usb/USBMan.h"
#include "usb/WakeUpFrame.h"

namespace {

using namespace Ondel::USB;

struct Owner : IFactoryCallback
{
    void OnDeviceAdded(std::uint8_t slot) override { added.push_back(slot); }
    void OnDeviceRemoved(std::uint8_t) override {}
    void OnDeviceUnusable(std::uint8_t) override {}
    void OnManagerError(const UsbResult&) override {}
    std::vector<std::uint8_t> added;
};

struct Stream : IStreamCallback
{
    void OnInterruptRead(const UsbResult&, const std::uint8_t*, std::uint32_t) override {}
    void OnBulkRead(const UsbResult&, const std::uint8_t*, std::uint32_t) override {}
    void OnBulkWrite(const UsbResult&, std::uint32_t, void*, std::int32_t) override { ++writes; }
    void OnError(const UsbResult&) override {}
    void OnDetach() override {}
    void OnOpened(const UsbResult& result) override { opened = result; }
    void OnOpenWithdrawn() override {}
    std::atomic<int> writes{0};
    std::optional<UsbResult> opened;
};

// Closing a slot while a write that the completion thread started is on its way: the close cancels that
// write through the slot's own record (another thread's I/O is out of reach of a plain CancelIo), then
// wakes the outstanding read with exactly one wake-up frame, which the instrument answers, and closes.
TEST(StandInUsb, AClosingSlotCancelsTheQueuedWriteAndSendsItsWakeUpFrame)
{
    FakeBridge bridge;
    ASSERT_TRUE(bridge.Start()) << "the control device does not open: error " << GetLastError();
    ASSERT_EQ(bridge.SetPresent(0, true), 0u);
    ASSERT_FALSE(StandInPath().empty());
    const auto frame18 = WakeUpFrame();
    const std::vector<std::uint8_t> wakeUp(frame18.begin(), frame18.end());
    bridge.AnswerQuestions(wakeUp.size(), std::vector<std::uint8_t>(18, 0));
    {
        Owner owner;
        CUSBMan manager(&owner, 2);
        manager.SetTimings(0, 5000);
        manager.SetIdentifyTimings(CUSBMan::kIdentifyTryBoundMs, 0, 10);  // asked once
        manager.UpdateDeviceList();
        ASSERT_TRUE(test::PumpUntil([&] { return !owner.added.empty(); }));
        Stream stream;
        manager.OpenPort(0, &stream);  // opened on a worker, finished on this thread
        ASSERT_TRUE(test::PumpUntil([&] { return stream.opened.has_value(); }));
        ASSERT_EQ(stream.opened->code, static_cast<std::uint32_t>(RESULT_SUCCESS));
        ASSERT_TRUE(bridge.Expect(STANDIN_READ).has_value());
        bridge.HoldWrites(2);
        const std::vector<std::uint8_t> frame(64, 0x11);
        manager.WriteAsync(0, frame.data(), static_cast<std::uint32_t>(frame.size()), nullptr);
        manager.WriteAsync(0, frame.data(), static_cast<std::uint32_t>(frame.size()), nullptr);
        const auto first = bridge.Expect(STANDIN_WRITE);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(manager.QueuedWrites(0), 1u);
        // The first write ends; the completion thread starts the second, which the instrument holds.
        ASSERT_EQ(bridge.Answer(first->header.id, STANDIN_OK, {}, 64), 0u);
        const auto second = bridge.Expect(STANDIN_WRITE);
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(manager.QueuedWrites(0), 0u);

        bridge.TakeAll();  // what the identification and the open asked
        const auto start = std::chrono::steady_clock::now();
        manager.ClosePort(0);
        const auto took = std::chrono::steady_clock::now() - start;
        std::printf(
            "the close took %lld ms\n",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        EXPECT_FALSE(manager.IsOpen(0));

        // In order: the held write cancelled, the wake-up frame written (once), the handle closed.
        int cancelled = -1, woken = -1, closed = -1, wakeUps = 0;
        // The driver hands the close on to the bridge after the handle has gone: wait for it (bounded).
        std::vector<BridgeRequest> seen;
        const auto closedBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const auto hasClose = [&] {
            for (const BridgeRequest& r : seen)
                if (r.header.kind == STANDIN_CLOSE)
                    return true;
            return false;
        };
        while (!hasClose() && std::chrono::steady_clock::now() < closedBy) {
            for (BridgeRequest& r : bridge.TakeAll())
                seen.push_back(std::move(r));
            if (!hasClose())
                Sleep(5);
        }
        for (int i = 0; i < static_cast<int>(seen.size()); ++i) {
            const BridgeRequest& r = seen[static_cast<std::size_t>(i)];
            if (r.header.kind == STANDIN_CANCEL && r.header.code == second->header.id && cancelled < 0)
                cancelled = i;
            if (r.header.kind == STANDIN_WRITE && r.data == wakeUp) {
                ++wakeUps;
                woken = woken < 0 ? i : woken;
            }
            if (r.header.kind == STANDIN_CLOSE && closed < 0)
                closed = i;
        }
        EXPECT_GE(cancelled, 0) << "the held write was not cancelled before the handle closed";
        EXPECT_EQ(wakeUps, 1);
        EXPECT_GT(woken, cancelled);
        EXPECT_GT(closed, woken);
        // The wake-up's answer ended the read: the close waited for nothing longer.
        EXPECT_LT(took, std::chrono::milliseconds(450));
    }
    bridge.Stop();
}

}  // namespace
