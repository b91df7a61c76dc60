#pragma once
// What one instrument's update comes to on the command line: its exit code and the result's word.
#include "cli/ExitCode.h"
#include "fleet/FleetResult.h"

// An instrument left alone because it already runs the image counts as a success.
inline ExitCode ExitCodeOf(const FleetResult& result)
{
    return result.updated || result.skipped ? ExitCode::Done
           : result.interrupted             ? ExitCode::Interrupted
                                            : ExitCode::UpdateFailed;
}

// The JSON's `result` of one instrument: "done", "skipped", "refused", "failed" or "interrupted".
inline const char* ResultWordOf(const FleetResult& result)
{
    return result.updated       ? "done"
           : result.skipped     ? "skipped"
           : result.refused     ? "refused"
           : result.interrupted ? "interrupted"
                                : "failed";
}

// "done", "failed" or "interrupted", as the JSON's `result` says it.
inline const char* ResultWord(ExitCode code)
{
    return code == ExitCode::Done ? "done" : code == ExitCode::Interrupted ? "interrupted" : "failed";
}
