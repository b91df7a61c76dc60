// The one-shot time-out on a real wxBase event loop, with intervals of tens of milliseconds.
#include "port/TimeoutHandler.h"
#include "tests/support/EventLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs a one-shot time-out on a real event loop and records the moment of each firing. The handler
// also checks that the time-out no longer counts as running when OnTimeout is called, and can arm
// another from inside it. The cases start, restart, stop or expire the time-out and pump the loop
// so that timer events can be delivered. Lower bounds are strict, measured from just before the
// start, while waits allow up to 5 s for a slow machine.
class CRecordingTimeout : public Ondel::Port::CTimeoutHandler
{
public:
    void OnTimeout() override
    {
        fired.push_back(std::chrono::steady_clock::now());
        EXPECT_FALSE(IsTimeoutRunning());
        if (restartOnce) {
            // Cleared before re-arming; otherwise every firing would start another.
            restartOnce = false;
            StartTimeout(10);
        }
    }

    std::vector<std::chrono::steady_clock::time_point> fired;
    bool restartOnce = false;
};

// Starts the time-out for `ms` and runs the loop until it fires, which it does no sooner than that.
void StartAndSeeItFireAfter(CRecordingTimeout& timeout, int ms)
{
    const Clock::time_point start = Clock::now();
    timeout.StartTimeout(ms);
    ASSERT_TRUE(test::PumpUntil([&] { return !timeout.fired.empty(); }, 5s));
    EXPECT_GE(timeout.fired[0] - start, std::chrono::milliseconds(ms));
}

TEST(TimeoutHandler, StartedAgainFiresOnceAfterTheSecondStart)
{
    CRecordingTimeout timeout;
    EXPECT_TRUE(timeout.StartTimeout(60));
    // The loop does not run meanwhile, so the first start cannot fire before the second however long the
    // pause lasts on a loaded machine.
    std::this_thread::sleep_for(20ms);
    const Clock::time_point second = Clock::now();
    EXPECT_TRUE(timeout.StartTimeout(60));
    EXPECT_TRUE(timeout.IsTimeoutRunning());
    EXPECT_EQ(timeout.GetTimeoutInterval(), 60);

    ASSERT_TRUE(test::PumpUntil([&] { return !timeout.fired.empty(); }, 5s));
    EXPECT_GE(timeout.fired[0] - second, 60ms);
    test::PumpFor(80ms);
    EXPECT_EQ(timeout.fired.size(), 1u);
    EXPECT_FALSE(timeout.IsTimeoutRunning());
}

TEST(TimeoutHandler, ShorterIntervalReplacesALongerOne)
{
    CRecordingTimeout timeout;
    timeout.StartTimeout(20000);
    StartAndSeeItFireAfter(timeout, 20);
}

TEST(TimeoutHandler, StopPreventsTheTimeout)
{
    CRecordingTimeout timeout;
    timeout.StopTimeout();  // idle: nothing happens
    EXPECT_FALSE(timeout.IsTimeoutRunning());

    timeout.StartTimeout(20);
    timeout.StopTimeout();
    EXPECT_FALSE(timeout.IsTimeoutRunning());
    test::PumpFor(60ms);
    EXPECT_TRUE(timeout.fired.empty());

    // Stopped and started again: the old platform timer does not fire the new time-out early.
    timeout.StartTimeout(20);
    timeout.StopTimeout();
    test::PumpFor(10ms);
    StartAndSeeItFireAfter(timeout, 40);
}

TEST(TimeoutHandler, StartingFromOnTimeoutArmsANewOne)
{
    CRecordingTimeout timeout;
    timeout.restartOnce = true;
    timeout.StartTimeout(10);
    ASSERT_TRUE(test::PumpUntil([&] { return timeout.fired.size() == 2; }, 5s));
    EXPECT_FALSE(timeout.IsTimeoutRunning());
}

TEST(TimeoutHandler, ExpireFiresAnArmedTimeoutAtOnce)
{
    CRecordingTimeout timeout;
    timeout.Expire();
    EXPECT_TRUE(timeout.fired.empty());

    timeout.StartTimeout(20000);
    // The loop is not pumped here, so the firing has to happen inside Expire itself.
    timeout.Expire();
    EXPECT_EQ(timeout.fired.size(), 1u);
    timeout.Expire();
    timeout.Notify();  // the platform timer firing later finds nothing armed
    EXPECT_EQ(timeout.fired.size(), 1u);
}

}  // namespace
