#pragma once
// The command line of velmar-sim.
#include "sim/InstrumentConfig.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct ProgramOptions {
  std::uint16_t port = kDefaultUsbIpPort;
  int instruments = 1;
  InstrumentConfig config;
  bool help = false;
};

// Parses the arguments after the program name; on failure returns nullopt and sets `error`.
std::optional<ProgramOptions> ParseProgramOptions(const std::vector<std::string>& args, std::string& error);
std::string ProgramUsage();

// The serial number of the index-th of several instruments: the first one's with its trailing number counted
// up (VV-000001, VV-000002, ...), or with "-2", "-3", ... when it ends in none.
std::string NthSerial(const std::string& first, int index);

}  // namespace sim
