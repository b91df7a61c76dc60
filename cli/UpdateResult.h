#pragma once
// What one instrument's update comes to on the command line: its exit code. The words of its result and its
// reason are the outcome's own (ResultName, ReasonName).
#include "cli/ExitCode.h"
#include "update/UpdateOutcome.h"

// An instrument left alone because it already runs the image counts as a success.
inline ExitCode ExitCodeOf(const UpdateOutcome& outcome)
{
    return outcome.Succeeded()                           ? ExitCode::Done
           : outcome.result == UpdateResult::Interrupted ? ExitCode::Interrupted
                                                         : ExitCode::UpdateFailed;
}

// The result a run's exit code stands for: done, interrupted or failed.
inline UpdateResult ResultOf(ExitCode code)
{
    return code == ExitCode::Done          ? UpdateResult::Done
           : code == ExitCode::Interrupted ? UpdateResult::Interrupted
                                           : UpdateResult::Failed;
}
