#pragma once
// The command line of velmar-sim.
#include "sim/InstrumentConfig.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct ProgramOptions
{
    std::uint16_t port = kDefaultUsbIpPort;
    int instruments = 1;
    bool help = false;
    // Seeds each instrument's random faults (instrument i draws from its own seed derived from it).
    std::uint32_t seed = 1;
    // Instruments (by index from 0) that come onto the bus only this long after the start.
    std::map<int, std::chrono::milliseconds> plugAfter;
    // Instruments (by index from 0) that get a twin: another instrument with the same serial number and
    // settings (no faults), on the bus from when the first one first leaves it to reboot.
    std::vector<int> twinOnReboot;
    // A recording to replay (sim/Replay.h) instead of the configured instruments, and its pace.
    std::string replay;
    double replaySpeed = 1;

    // The configuration of instrument `index` (0 to instruments - 1): the defaults, serial
    // "VV-00000<index+1>", then every option for all instruments or for this one, in command-line order.
    InstrumentConfig ConfigFor(int index) const;

    // An option's change to a configuration; target 0 means every instrument, N the N-th (from 1).
    struct Setting
    {
        int target = 0;
        std::function<void(InstrumentConfig&)> apply;
    };
    std::vector<Setting> settings;
};

// Parses the arguments after the program name; on failure returns nullopt and sets `error`.
std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& args, std::string& error);
std::string ProgramUsage();
// The serial number instrument `index` (from 0) has unless --serial sets one: VV-000001, VV-000002, ...
std::string DefaultSerial(int index);

}  // namespace sim
