// velmar-sim's options for several instruments: serials of their own, and settings for all or for one.
#include <gtest/gtest.h>

#include "sim/ProgramOptions.h"

namespace {

using namespace std::chrono_literals;

// The parser always gets a real string for its message, and the caller sees that text only when it
// passes a pointer. An empty optional means the line was refused.
std::optional<sim::ProgramOptions> Parse(std::vector<std::string> args, std::string* error = nullptr)
{
    std::string text;
    auto options = sim::ParseProgramOptions(args, text);
    if (error)
        *error = text;
    return options;
}

TEST(SimProgramOptions, EachInstrumentHasItsOwnSerialUnlessOneIsGiven)
{
    // No serial is given here, so each instrument gets a numbered one. ConfigFor counts from zero
    // while the serials count from one, so index 2 gives VV-000003.
    auto options = Parse({"--instruments", "3"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->ConfigFor(0).serial, "VV-000001");
    EXPECT_EQ(options->ConfigFor(2).serial, "VV-000003");
    EXPECT_EQ(options->ConfigFor(0).timing.name, sim::TimingProfile::HighSpeed().name);

    // Two with the same serial number; a serial for all, then one instrument's own, in line order.
    options = Parse({"--instruments", "3", "--serial", "S", "--serial", "2:VV-000001"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->ConfigFor(0).serial, "S");
    // The prefix 2: counts from one and so lands on index 1. Its value equals the serial the first
    // instrument would get by default, and the duplicate is accepted.
    EXPECT_EQ(options->ConfigFor(1).serial, "VV-000001");
    EXPECT_EQ(options->ConfigFor(2).serial, "S");
}

TEST(SimProgramOptions, SettingsForAllOrForTheNth)
{
    auto options = Parse({"--fault", "2:refuse:IT.ReqErase:3", "--instruments", "4", "--fault",
                          "no-update-mode", "--reboot-delay-ms", "3:4000", "--reboot-delay-ms", "500",
                          "--timing", "4:instant", "--os-version", "1:130", "--plug-after", "4:2500"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->ConfigFor(0).faults.All().size(), 1u);
    EXPECT_EQ(options->ConfigFor(1).faults.All().size(), 2u);
    EXPECT_EQ(options->ConfigFor(1).faults.All()[0].kind, sim::FaultKind::Refuse);
    EXPECT_EQ(options->ConfigFor(1).faults.All()[0].occurrence, 3);
    EXPECT_EQ(options->ConfigFor(2).rebootDelay, sim::Duration(500ms));  // the later setting for all wins
    EXPECT_EQ(options->ConfigFor(0).rebootDelay, sim::Duration(500ms));
    EXPECT_EQ(options->ConfigFor(3).timing.name, sim::TimingProfile::Instant().name);
    EXPECT_EQ(options->ConfigFor(2).timing.name, sim::TimingProfile::HighSpeed().name);
    EXPECT_EQ(options->ConfigFor(0).osVersion, 130);
    EXPECT_EQ(options->ConfigFor(1).osVersion, 140);
    ASSERT_EQ(options->plugAfter.size(), 1u);
    EXPECT_EQ(options->plugAfter.at(3), 2500ms);

    options = Parse({"--instruments", "2", "--twin-on-reboot", "2"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->twinOnReboot, std::vector<int>{1});

    // A value after "=" is the same value.
    options = Parse({"--port=3250", "--serial=2:S", "--instruments=2"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->port, 3250);
    EXPECT_EQ(options->ConfigFor(1).serial, "S");
}

// The faults of the moment of a reboot, for all or for the N-th; each instrument draws from its own seed.
TEST(SimProgramOptions, TransientFaultsAndTheSeed)
{
    auto options = Parse({"--instruments", "2", "--refuse-imports", "20/4", "--busy-after-release-ms", "300",
                          "--refused-status", "2:1", "--reboot-delay-range-ms", "200-3000", "--seed", "7"});
    ASSERT_TRUE(options);
    const sim::InstrumentConfig first = options->ConfigFor(0), second = options->ConfigFor(1);
    EXPECT_EQ(first.refuseImportPercent, 20);
    EXPECT_EQ(first.refuseImportRun, 4);
    EXPECT_EQ(first.busyAfterRelease, std::chrono::milliseconds(300));
    EXPECT_EQ(first.rebootDelay, std::chrono::milliseconds(200));
    EXPECT_EQ(first.rebootDelayMax, std::chrono::milliseconds(3000));
    EXPECT_EQ(first.refusedStatus, 2u);
    EXPECT_EQ(second.refusedStatus, 1u);
    EXPECT_NE(first.seed, second.seed);
    EXPECT_EQ(Parse({"--seed", "7"})->ConfigFor(0).seed, first.seed);
    EXPECT_EQ(Parse({"--refuse-imports", "5"})->ConfigFor(0).refuseImportRun, 3);
}

TEST(SimProgramOptions, RefusesWhatNamesNoInstrumentOrIsNotAValue)
{
    const struct
    {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--fault", "3:silent:IT.ReqErase:1"}, "no instrument 3 (--instruments 1)"},
        {{"--instruments", "2", "--plug-after", "3:100"}, "no instrument 3 to plug in later"},
        {{"--plug-after", "100"}, "--plug-after: give the instrument as N:MS: 100"},
        {{"--fault", "2:nonsense"}, "not a fault: nonsense"},
        {{"--reboot-delay-ms", "1:soon"}, "--reboot-delay-ms: not a number from 0 to 600000: soon"},
        {{"--timing", "1:warp"}, "unknown timing profile: warp"},
        {{"--instruments", "65"}, "--instruments: not a number from 1 to 64: 65"},
        {{"--serial"}, "--serial needs a value"},
        {{"--twin-on-reboot", "2"}, "no instrument 2 to give a twin"},
        {{"--instruments", "64", "--twin-on-reboot", "1"}, "at most 64 instruments, twins included"},
        {{"--reboot-delay-range-ms", "200"}, "--reboot-delay-range-ms: give the range as MIN-MAX: 200"},
        {{"--reboot-delay-range-ms", "900-200"},
         "--reboot-delay-range-ms: not a number from 900 to 600000: 200"},
        {{"--refused-status", "3"}, "--refused-status: not a number from 1 to 2: 3"},
        {{"--refuse-imports", "120"}, "--refuse-imports: not a number from 0 to 100: 120"},
        {{"--port", "1", "--fast"}, "unknown option: --fast"},
        {{"--no-ui=1"}, "unknown option: --no-ui=1"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(Parse(c.args, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
