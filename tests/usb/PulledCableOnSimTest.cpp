// The cable pulled with a transfer unanswered, at every phase of an update, on the virtual bus: the update
// engine on the tool's port over the USB layer, against the simulated instrument's USB/IP server. Each
// phase runs many times: each run ends on the phase's text, the instrument is opened again when it comes
// back, and nothing late from the lost device reaches the engine afterwards.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "resources/Embedded.h"
#include "sim/Instrument.h"
#include "tests/support/EventLoop.h"
#include "tests/usb/PulledCable.h"
#include "tests/usb/PulledCableRun.h"
#include "tests/usb/SimRig.h"

namespace {

using namespace std::chrono_literals;

sim::InstrumentConfig Config(const char* fault, uint32_t maxFrameSize = 49152)
{
    sim::InstrumentConfig config = test::CSimRig::QuietConfig();
    config.rebootDelay = sim::Duration(20000);
    config.maxFrameSize = maxFrameSize;
    if (fault != nullptr)
        config.faults.Add(fault);
    return config;
}

// One run: a fresh bus, factory, port and engine, as the window builds them.
class PulledCableRun : public test::CPulledCableRunBase
{
public:
    explicit PulledCableRun(const char* fault, uint32_t maxFrameSize = 49152)
        : rig(1, Config(fault, maxFrameSize)), image(resources::OsImage())
    {
        StartFront(image);
    }
    ~PulledCableRun() override { StopFront(); }

    ::testing::AssertionResult Ready() const
    {
        return rig.started ? ::testing::AssertionSuccess()
                           : ::testing::AssertionFailure() << "the simulator did not start";
    }

    bool Pulled()
    {
        bool pulled = false;
        rig.server.WithInstrument(
            0, [&](sim::CInstrument& in) { pulled = in.WasPulled() || in.Arrivals() > 1; });
        return pulled;
    }

    test::CSimRig rig;
    std::span<const unsigned char> image;

private:
    void Sync() override { rig.Sync(); }
};

class PulledCableOnSim : public ::testing::TestWithParam<test::PulledCablePhase>
{};

TEST_P(PulledCableOnSim, EndsOnItsTextAndTheInstrumentOpensAgain)
{
    test::RunPulledCablePhaseRepeatedly<PulledCableRun>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, PulledCableOnSim, ::testing::ValuesIn(test::PulledCablePhases()),
                         test::PulledCablePhaseName);

// Whatever largest frame an instrument reports, the tool uses at most its own 49,152-byte buffers, and
// nothing below the smallest frame (18 bytes); an update whose frames fit completes.
TEST(LargestFrameOnSim, TheReportedSizeIsClampedAndUpdatesCompleteWhenFramesFit)
{
    struct Row
    {
        uint32_t reported;
        int32_t used;
        bool completes;
    };
    const Row rows[] = {
        {0, 0, false},        {17, 0, false},           {18, 18, false},           {49152, 49152, true},
        {49153, 49152, true}, {536870928, 49152, true}, {0xFFFFFFFF, 49152, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("reported " + std::to_string(row.reported));
        PulledCableRun run(nullptr, row.reported);
        ASSERT_TRUE(run.PumpUntil([&] { return run.port->IsOpen(); }));
        EXPECT_EQ(run.port->GetMaxFrameSize(), row.used);
        if (!row.completes) {
            // Not even the version query fits: the instrument is never offered for an update.
            test::PumpFor(100ms);
            EXPECT_FALSE(run.Has("EnableUpdate 1"));
            continue;
        }
        ASSERT_TRUE(run.PumpUntil([&] { return run.Has("EnableUpdate 1"); }));
        ASSERT_TRUE(run.engine->StartUpdate(run.image.data(), uint32_t(run.image.size())));
        ASSERT_TRUE(run.PumpUntil([&] { return !run.engine->IsBusy(); }, 120s));
        EXPECT_EQ(run.progress.calls.back(), "ShowMessage Update completed successfully.");
        ASSERT_NE(run.engine->GetTransfer(), nullptr);
        EXPECT_EQ(run.engine->GetTransfer()->GetDataBlockSize(), 49152u - 22u);
    }
}

}  // namespace
