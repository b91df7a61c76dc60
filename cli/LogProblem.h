#pragma once
// A run's log that stopped (a failed write, a disk almost full) is told once, as a warning of the tool's own
// between the lines of the course, never inside one.
#include <string>

#include "log/Log.h"

template <class Progress>
void NoteLogProblem(Progress& progress)
{
    const std::string problem = vlog::TakeWriteProblem();
    if (!problem.empty())
        progress.Note("velmar-update: warning: " + problem + "; the update goes on without it");
}
