// Whole transfers of the OS image the tool carries into the simulated instrument, on the wxBase event loop.
#include "resources/Embedded.h"
#include "tests/support/EventLoop.h"
#include "tests/update/RecordingProgress.h"
#include "tests/update/SimulatedInstrument.h"
#include "update/ITProtocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Keeps every report, so that the test notices a second one as well as a wrong one.
class CFinish : public IITFinish
{
public:
    void ITProtocolFinished(bool success) override { calls.push_back(success); }
    std::vector<bool> calls;
};

struct Case
{
    const char* name;
    bool useUi;
    std::vector<sim::DisplayElement> display;
    std::vector<std::string> texts;
};

// GoogleTest finds this by its name and signature and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// Picks the calls of one kind and strips the kind: "ShowProgress 40" gives "40". The added space
// keeps a longer name with the same beginning from matching.
std::vector<std::string> Kind(const std::vector<std::string>& calls, const std::string& kind)
{
    std::vector<std::string> out;
    for (const std::string& call : calls)
        if (call.rfind(kind + " ", 0) == 0)
            out.push_back(call.substr(kind.size() + 1));
    return out;
}

class ITProtocolSim : public testing::TestWithParam<Case>
{};

TEST_P(ITProtocolSim, MovesTheWholeImage)
{
    const Case& c = GetParam();
    const auto image = resources::OsImage();
    ASSERT_EQ(image.size(), 12582912u);

    sim::InstrumentConfig config = test::CSimulatedInstrument::Config();
    config.startInUpdateFirmware = true;
    config.display = c.display;
    // Declared before the client, which keeps pointers to its port, to finish, to progress and to
    // the buffer; locals are destroyed in reverse, so the client goes first.
    test::CSimulatedInstrument device(config);
    ASSERT_TRUE(device.port.IsOpen());

    test::RecordingProgress progress;
    CFinish finish;
    std::vector<uint8_t> buffer(uint32_t(device.port.GetMaxFrameSize()));
    CITProtocol client(&device.port, &finish, &progress, buffer.data(), uint32_t(buffer.size()), c.useUi);
    device.port.Register(&client);
    // An empty pause function lets the transfer go straight from erasing to sending, with no timer
    // in between.
    client.SetPause([](unsigned) {});
    client.Start(image.data(), uint32_t(image.size()));
    ASSERT_TRUE(test::PumpUntil([&] { return !finish.calls.empty(); }, 60s));

    EXPECT_EQ(finish.calls, std::vector<bool>{true});
    const sim::FlashRegion& region = device.instrument.Flash().Region();
    EXPECT_TRUE(device.instrument.Flash().Read(region.address, uint32_t(image.size())) ==
                std::vector<uint8_t>(image.begin(), image.end()));
    EXPECT_EQ(device.instrument.OsVersion(), 150);
    EXPECT_EQ(device.instrument.OsBuild(), 720);

    // The window: the erase phase, then the data phase from the made-up first acknowledgement.
    const uint32_t steps = uint32_t((image.size() + region.blockSize - 1) / region.blockSize);
    const uint32_t block = client.GetDataBlockSize();
    // 49152 is the largest frame the client uses and 22 bytes of it are not image data, which
    // leaves 49130 for each block.
    EXPECT_EQ(block, 49152u - 22u);
    std::vector<std::string> gauge{"0"}, display;
    if (c.useUi)
        display.push_back("0");
    // The number of steps is rounded up, so a partly filled last erase block counts. The last step
    // is left out here, as its 100 is added after the loop.
    for (uint32_t i = 1; i < steps; ++i) {
        // Truncated, not rounded. The display gives erasing its first 30 parts, so 55 percent
        // becomes 16.5 and shows as 16.
        const int percent = int(double(i) / steps * 100.0);
        gauge.push_back(std::to_string(percent));
        if (c.useUi)
            display.push_back(std::to_string(int(percent / 3.3333333333333335)));
    }
    // Only the gauge gets this value; the display reaches 30 with the first pass of the loop
    // below, where 0 percent gives 30.
    gauge.push_back("100");
    // Starts at 0 for the made-up acknowledgement, then adds one entry per block. The image fills
    // 256 blocks and leaves 5632 bytes, so 257 blocks give 258 entries; the first block alone is
    // 0.39 percent and shows as 0 again.
    for (uint64_t sent = 0;; sent += block) {
        const uint64_t done = std::min<uint64_t>(sent, image.size());
        const int percent = int(double(done) / double(image.size()) * 100.0);
        gauge.push_back(std::to_string(percent));
        // Sending takes the other 70 parts: 40 percent gives 28 + 30 = 58.
        if (c.useUi)
            display.push_back(std::to_string(int(percent / 1.4285714285714286 + 30)));
        // Checked after the entry is added, so the final 100 is part of the list.
        if (done == image.size())
            break;
    }
    EXPECT_EQ(Kind(progress.calls, "ShowProgress"), gauge);
    EXPECT_EQ(Kind(progress.calls, "ShowMessage"),
              (std::vector<std::string>{"Freeing space for update...", "Sending update..."}));

    // The instrument's display.
    const sim::CDisplay& shown = device.instrument.Display();
    EXPECT_EQ(shown.TextsOnly(), c.texts);
    std::vector<std::string> values;
    for (int v : shown.ProgressValues())
        values.push_back(std::to_string(v));
    // Without the display both lists must be empty, so this also proves that nothing was drawn.
    EXPECT_EQ(values, display);
    EXPECT_EQ(shown.Begins(), c.useUi ? 1 : 0);
    EXPECT_EQ(shown.Ends(), c.useUi ? 1 : 0);
}

// The first two cases have the same display elements, so only useUi makes the difference between
// them. In the third no element starts with 0, and progress is expected without texts.
INSTANTIATE_TEST_SUITE_P(
    Displays, ITProtocolSim,
    testing::Values(Case{"WithoutUi", false, {{0, 2, 0}, {1, 1, 0}}, {}},
                    Case{"WithText", true, {{0, 2, 0}, {1, 1, 0}}, {"Erasing...", "Receiving..."}},
                    Case{"WithoutText", true, {{1, 2, 0}, {2, 1, 0}}, {}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
