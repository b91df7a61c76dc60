#pragma once
// `velmar-update list`: every instrument attached, one line each (or a JSON array), and whether the image
// the tool carries is newer than the OS it runs.
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/InstrumentScan.h"
#include "cli/Options.h"

namespace Ondel::USB {
class CFactory;
}

int RunList(const Options& options, Ondel::USB::CFactory& factory);

// What `list --json` prints: the instruments attached now.
nlohmann::json ListJson(Ondel::USB::CFactory& factory);

// The text line of one instrument, as `list` prints it and `update` names its choice.
std::string DescribeInstrument(const InstrumentInfo& instrument);
