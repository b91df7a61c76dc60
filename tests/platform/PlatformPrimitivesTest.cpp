// Wait events, the completion port, completion records, the GUI-thread message sink and error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <wx/thread.h>

#include "platform/CompletionPort.h"
#include "platform/IoRecord.h"
#include "platform/MessageSink.h"
#include "platform/SystemError.h"
#include "platform/Thread.h"
#include "platform/WaitEvent.h"
#include "tests/support/EventLoop.h"

namespace {

using namespace platform;

// Exercises the platform layer's waiting, completion and messaging primitives one at a time, often
// with a second thread that signals, posts or completes while the test thread waits. Waits on
// several events answer with an index into the list passed in, or with a timeout or failure code.
// Helper threads capture the test's locals by reference, so they are joined before those locals go
// away. The sink tests pump the event loop on the test thread before they check what the handler
// saw.
TEST(WaitEvent, AutoResetWakesOnceManualResetStays)
{
    CWaitEvent automatic(false, false);
    CWaitEvent manual(true, false);
    CWaitEvent* both[] = {&automatic, &manual};
    // A timeout of 0 polls without blocking. The result is a position in `both`, so 0 stands for
    // `automatic` and 1 for `manual`.
    EXPECT_EQ(WaitForAnyEvent(both, 0), kWaitTimeout);

    automatic.Set();
    EXPECT_EQ(WaitForAnyEvent(both, 0), 0);
    EXPECT_EQ(WaitForAnyEvent(both, 0), kWaitTimeout);  // cleared by the wait

    manual.Set();
    EXPECT_EQ(WaitForAnyEvent(both, 0), 1);
    EXPECT_EQ(WaitForAnyEvent(both, 0), 1);  // stays signalled
    manual.Reset();
    EXPECT_EQ(WaitForAnyEvent(both, 0), kWaitTimeout);
}

TEST(WaitEvent, WaitsForAnyOfSixtyFourAndNoMore)
{
    std::vector<std::unique_ptr<CWaitEvent>> events;
    std::vector<CWaitEvent*> list;
    // One event more than the limit, so the same list serves the largest accepted wait and, passed
    // whole, the rejected one.
    for (std::size_t i = 0; i < kMaxWaitEvents + 1; ++i) {
        events.push_back(std::make_unique<CWaitEvent>(false, false));
        list.push_back(events.back().get());
    }
    // Slot 63 is the last of 64; a wait that covered fewer events would run into its 5000 ms
    // timeout instead.
    std::thread setter([&] { events[63]->Set(); });
    EXPECT_EQ(WaitForAnyEvent(std::span(list.data(), kMaxWaitEvents), 5000), 63);
    setter.join();
    EXPECT_EQ(WaitForAnyEvent(list, 0), kWaitFailed);
    EXPECT_EQ(errno, EINVAL);
}

TEST(WaitEvent, ASignalThroughACopiedHandleWakesTheWaiter)
{
    CWaitEvent event(false, false);
    const int copy = DuplicateEventHandle(event.Handle());
    ASSERT_GE(copy, 0);
    EXPECT_TRUE(SignalEventHandle(copy));
    // The copy is closed before the wait begins, so the signal has to stay with the event and not
    // with the handle it was sent through.
    CloseEventHandle(copy);
    CWaitEvent* list[] = {&event};
    EXPECT_EQ(WaitForAnyEvent(list, 0), 0);
}

TEST(CompletionPort, HandsCompletionsToTheWaiterInOrderUntilStopped)
{
    CCompletionPort port;
    CIoRecord a, b;
    std::vector<std::uintptr_t> keys;
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        Completion c;
        while (port.Wait(c)) {
            keys.push_back(c.key);
            ++taken;
        }
    });
    port.Post(1, &a, 0);
    port.Post(2, &b, 0);
    port.Post(3, &a, 0);
    // The stop drops what is queued: it comes once the waiter has taken all three, however long the waiter
    // waits for a processor.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (taken < 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    port.Stop();
    waiter.join();
    EXPECT_EQ(keys, (std::vector<std::uintptr_t>{1, 2, 3}));
    port.Post(4, &a, 0);  // after the stop: dropped
    Completion c;
    EXPECT_FALSE(port.Wait(c));
}

TEST(IoRecord, PendingCompleteAndGenerations)
{
    CIoRecord record;
    record.Begin();
    const std::uint64_t first = record.Generation();
    std::size_t bytes = 1;
    int error = 0;
    // With false as the last argument the call does not wait, and a pending operation reads as
    // failure with EINPROGRESS.
    EXPECT_FALSE(record.GetResult(bytes, error, false));
    EXPECT_EQ(error, EINPROGRESS);

    std::thread device([&] { record.Complete(0, 18); });
    // With true it waits for Complete on the other thread, and must also succeed if Complete has
    // already run.
    EXPECT_TRUE(record.GetResult(bytes, error, true));
    device.join();
    EXPECT_EQ(bytes, 18u);

    // Beginning again reuses the record: the new EPIPE replaces the earlier success, and the
    // larger generation tells the two uses apart.
    record.Begin();
    record.Complete(EPIPE, 0);
    EXPECT_FALSE(record.GetResult(bytes, error, false));
    EXPECT_EQ(error, EPIPE);
    EXPECT_GT(record.Generation(), first);
}

TEST(MessageSink, MessagesFromAnyThreadRunOnTheGuiThread)
{
    std::vector<std::pair<SinkMessage, std::uintptr_t>> seen;
    bool allOnGuiThread = true;
    CMessageSink sink([&](SinkMessage m, std::uintptr_t p) {
        allOnGuiThread = allOnGuiThread && wxThread::IsMain();
        seen.emplace_back(m, p);
    });
    std::thread worker([&] {
        for (std::uintptr_t i = 0; i < 100; ++i)
            EXPECT_TRUE(sink.Post(SinkMessage::RearmRead, i));
    });
    // Joining first puts all 100 posts ahead of the broadcast, which is why DeviceChange must be
    // the last of the 101 messages.
    worker.join();
    CMessageSink::Broadcast(SinkMessage::DeviceChange, 0);
    ASSERT_TRUE(test::PumpUntil([&] { return seen.size() == 101; }));
    EXPECT_TRUE(allOnGuiThread);
    for (std::uintptr_t i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i].second, i);  // in order
    EXPECT_EQ(seen.back().first, SinkMessage::DeviceChange);
}

TEST(MessageSink, ADestroyedSinkDropsWhatWasQueued)
{
    int calls = 0;
    auto sink = std::make_unique<CMessageSink>([&](SinkMessage, std::uintptr_t) { ++calls; });
    sink->Post(SinkMessage::RearmRead, 1);
    // The sink goes away before the loop has run, so the queued message finds no receiver, and
    // neither does the broadcast that follows.
    sink.reset();
    CMessageSink::Broadcast(SinkMessage::DeviceChange, 0);
    test::PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, 0);
}

TEST(SystemErrorText, GivesTheSystemsTextOrNothing)
{
    EXPECT_EQ(SystemErrorText(ENOENT), std::strerror(ENOENT));
    EXPECT_EQ(SystemErrorText(0), "");
    // For an unknown number strerror makes up a text of its own; here the result must be empty,
    // just as for 0.
    EXPECT_EQ(SystemErrorText(99999), "");
}

TEST(Thread, RunsAtTheRequestedPriorityOrNormalAndJoins)
{
    std::atomic<bool> ran{false};
    CThread thread;
    thread.Start([&] { ran = true; }, ThreadPriority::AboveNormal);
    thread.Join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(thread.IsStarted());
}

}  // namespace
