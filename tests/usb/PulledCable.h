#pragma once
// The phases of an update at which a test pulls the simulated instrument's cable (fault pull) with a
// transfer unanswered, and the text on which the update engine must end for each. The instrument comes
// back by itself after its reboot delay.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/EventLoop.h"

namespace test {

struct PulledCablePhase
{
    const char* phase;
    const char* fault;
    bool update;       // an update is started (the other phases happen while connecting)
    const char* last;  // the engine's last message; the status line's text when the update is not started
};

inline const std::vector<PulledCablePhase>& PulledCablePhases()
{
    static const std::vector<PulledCablePhase> phases = {
        // Identification runs again when the instrument returns; then its versions are read.
        {"identification", "pull:control:3", false, "ShowStatus Your current OS is v1.40."},
        {"version queries", "pull:Ctrl.QryVersionSpec:1", false,
         "ShowMessage ERROR: Lost contact with Velmar Varud."},
        {"erase", "pull:erase:2", true, "ShowMessage ERROR: Lost contact with Velmar Varud."},
        {"data", "pull:data:3", true, "ShowMessage ERROR: Lost contact with Velmar Varud."},
        {"end", "pull:end:1", true, "ShowMessage ERROR: Lost contact with Velmar Varud."},
        // The instrument returns in the firmware it left: after the first reboot still its old OS.
        {"reboot into the update firmware", "pull:reboot:1", true,
         "ShowMessage ERROR: Synth is still not in update mode after reboot."},
        // The image was whole before the second reboot: the instrument returns with it.
        {"restart into the new OS", "pull:reboot:2", true, "ShowMessage Update completed successfully."},
    };
    return phases;
}

// How gtest shows a phase (in the list of cases and in a failure).
inline void PrintTo(const PulledCablePhase& phase, std::ostream* out)
{
    *out << phase.phase << " (" << phase.fault << ")";
}

// The last call of the window's reporting that the phase is judged by.
inline std::string LastReport(const std::vector<std::string>& calls, bool update)
{
    const std::string kind = update ? "ShowMessage " : "Show";
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->rfind(kind, 0) == 0 && it->rfind("ShowProgress", 0) != 0)
            return *it;
    return std::string();
}

// One run of a phase on a bus: `run` has the engine, its port, the recorded reports, the image, and
// PumpUntil/Has/Pulled. The cable goes, the instrument comes back and is opened, and the engine has said its
// last word; nothing comes after it.
template <class Run>
void RunPulledCablePhase(Run& run, const PulledCablePhase& phase)
{
    if (phase.update) {
        ASSERT_TRUE(run.PumpUntil([&] { return run.Has("EnableUpdate 1"); }));
        ASSERT_TRUE(run.engine->StartUpdate(run.image.data(), std::uint32_t(run.image.size())));
    }
    ASSERT_TRUE(run.PumpUntil([&] {
        return run.Pulled() && run.port->IsOpen() &&
               LastReport(run.progress.calls, phase.update) == phase.last;
    })) << LastReport(run.progress.calls, phase.update);
    const std::size_t calls = run.progress.calls.size();
    PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(run.progress.calls.size(), calls) << run.progress.calls.back();
    EXPECT_TRUE(run.port->IsOpen());
}

// How many times each phase runs: what comes late from a lost device shows in some runs only.
constexpr int kPulledCableRuns = 20;

// Runs a phase kPulledCableRuns times, each on a fresh `Run` made with the phase's fault, until one fails.
template <class Run>
void RunPulledCablePhaseRepeatedly(const PulledCablePhase& phase)
{
    for (int i = 0; i < kPulledCableRuns; ++i) {
        SCOPED_TRACE(std::string(phase.phase) + ", run " + std::to_string(i + 1));
        {
            Run run(phase.fault);
            ASSERT_TRUE(run.Ready());
            RunPulledCablePhase(run, phase);
        }
        if (::testing::Test::HasFailure())
            return;
    }
}

// A phase as the name of its test case: "reboot into the update firmware" is RebootIntoTheUpdateFirmware.
inline std::string PulledCablePhaseName(const ::testing::TestParamInfo<PulledCablePhase>& info)
{
    std::string name;
    bool wordStart = true;
    for (const char* c = info.param.phase; *c != '\0'; ++c) {
        if (*c == ' ') {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        wordStart = false;
    }
    return name;
}

}  // namespace test
