// Suspend and resume notices from logind's PrepareForSleep, on a private system bus that the test starts
// on a socket in a temporary folder and stops by process id; the test itself sends the signal as logind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/MessageSink.h"
#include "platform/PowerNotifier.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PrivateBus.h"

namespace {

using namespace platform;

TEST(PowerNotifier, SleepAndWakeReachTheMessageSinksAsPowerMessages)
{
    test::PrivateBus bus(false);
    ASSERT_TRUE(bus.Ready());
    ASSERT_TRUE(bus.ActAsLogind());
    std::vector<std::uintptr_t> power;
    CMessageSink sink([&](SinkMessage m, std::uintptr_t p) {
        if (m == SinkMessage::PowerBroadcast)
            power.push_back(p);
    });
    CPowerNotifier notifier;
    ASSERT_TRUE(notifier.IsListening());
    // The subscription is in place once the bus has answered the match; send until it is heard.
    ASSERT_TRUE(test::PumpUntil([&] {
        if (power.empty())
            bus.PrepareForSleep(true);
        return !power.empty();
    }));
    ASSERT_TRUE(bus.PrepareForSleep(false));
    ASSERT_TRUE(test::PumpUntil([&] { return power.size() >= 2 && power.back() == PowerResumeAutomatic; }));
    EXPECT_EQ(power.front(), PowerSuspend);
}

TEST(PowerNotifier, WithoutASystemBusNothingIsReported)
{
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmar-bus", 1);
    CPowerNotifier notifier;
    EXPECT_FALSE(notifier.IsListening());
}

}  // namespace
