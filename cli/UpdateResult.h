#pragma once
// What one instrument's update comes to on the command line: its exit code and the result's word.
#include "cli/ExitCode.h"
#include "fleet/FleetResult.h"

inline ExitCode ExitCodeOf(const FleetResult& result)
{
    return result.updated       ? ExitCode::Done
           : result.interrupted ? ExitCode::Interrupted
                                : ExitCode::UpdateFailed;
}

// "done", "failed" or "interrupted", as the JSON's `result` says it.
inline const char* ResultWord(ExitCode code)
{
    return code == ExitCode::Done ? "done" : code == ExitCode::Interrupted ? "interrupted" : "failed";
}
