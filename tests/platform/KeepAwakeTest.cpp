// The keep-awake request against a mock logind (python3-dbusmock's logind template) on a private bus that
// the test starts on a socket in a temporary folder and stops by process id.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/KeepAwake.h"
#include "tests/support/PollUntil.h"
#include "tests/support/PrivateBus.h"

using namespace std::chrono_literals;
using test::PollUntil;
using test::PrivateBus;

TEST(KeepAwake, HoldsOneSleepInhibitorUntilSleepIsAllowedAgain)
{
    PrivateBus bus(true);
    ASSERT_TRUE(bus.Ready());
    EXPECT_TRUE(bus.Inhibitors().empty());

    platform::SetSleepAllowed(false);
    EXPECT_TRUE(platform::IsSleepInhibited());
    EXPECT_EQ(bus.Inhibitors(), std::vector<std::string>{"sleep:idle/block"});
    platform::SetSleepAllowed(false);  // a second Update press takes no second one
    EXPECT_EQ(bus.Inhibitors().size(), 1u);

    platform::SetSleepAllowed(true);
    EXPECT_FALSE(platform::IsSleepInhibited());
    EXPECT_TRUE(PollUntil([&] { return bus.Inhibitors().empty(); })) << "closing the descriptor releases it";
    platform::SetSleepAllowed(true);  // nothing held: nothing to do
    EXPECT_FALSE(platform::IsSleepInhibited());
}

// Every update of a fleet holds its own: the computer may sleep only once the last of them has ended.
TEST(KeepAwake, OneRequestHeldUntilTheLastHolderGoes)
{
    PrivateBus bus(true);
    ASSERT_TRUE(bus.Ready());
    auto first = std::make_unique<platform::CKeepAwake>();
    auto second = std::make_unique<platform::CKeepAwake>();
    EXPECT_TRUE(platform::IsSleepInhibited());
    EXPECT_EQ(bus.Inhibitors(), std::vector<std::string>{"sleep:idle/block"});

    first.reset();
    EXPECT_TRUE(platform::IsSleepInhibited()) << "another update still runs";
    EXPECT_EQ(bus.Inhibitors().size(), 1u);

    second.reset();
    EXPECT_FALSE(platform::IsSleepInhibited());
    EXPECT_TRUE(PollUntil([&] { return bus.Inhibitors().empty(); }));
}

TEST(KeepAwake, WithoutLogindNothingHappens)
{
    PrivateBus bus(false);
    ASSERT_TRUE(bus.Ready());
    const auto start = std::chrono::steady_clock::now();
    platform::SetSleepAllowed(false);
    EXPECT_FALSE(platform::IsSleepInhibited());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "an unowned name is refused at once";
    platform::SetSleepAllowed(true);
    EXPECT_FALSE(platform::IsSleepInhibited());
}

TEST(KeepAwake, WithoutABusNothingHappens)
{
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmar-bus", 1);
    platform::SetSleepAllowed(false);
    EXPECT_FALSE(platform::IsSleepInhibited());
    platform::SetSleepAllowed(true);
}
