#pragma once
// `velmar-update report [--output FILE] [--list]`: one .zip archive an owner can send when an update
// failed: the run logs and their recordings from the state folder, the history, what `list --json` says now
// and a description of the system (system.txt). --list prints what would go in and writes nothing.
#include <string>
#include <vector>

#include "cli/Options.h"
#include "cli/ReportArchive.h"

namespace Ondel::USB {
class CFactory;
}

int RunReport(const Options& options, Ondel::USB::CFactory& factory);

// The members of the report, read now; files that cannot be read are named in system.txt instead.
std::vector<ArchiveMember> GatherReport(Ondel::USB::CFactory& factory);
