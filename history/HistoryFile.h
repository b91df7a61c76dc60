#pragma once
// The record of update attempts that the window and the command line share:
// $XDG_STATE_HOME/velmar-update/history.jsonl (~/.local/state/... without it; on Windows
// %LOCALAPPDATA%\velmar-update\history.jsonl), one JSON line per attempt. Several programs may append at
// once: each line goes out in one write on a file opened for appending, so lines never interleave. A line
// that is not a record (torn by a crash, or written by something else) is skipped when reading.
#include <string>
#include <vector>

#include "history/HistoryRecord.h"

// The file's path from the environment, in the state folder (platform/StateFolder.h); empty when there is
// none.
std::string DefaultHistoryPath();

// Appends the record as one line, creating the file and its folder; a torn last line is ended first. False,
// with the reason in `error`, when it cannot: also when the path is a FIFO, a symbolic link, a folder or
// anything but a regular file (never followed, never waited on).
bool AppendHistory(const std::string& path, const HistoryRecord& record, std::string& error);

struct HistoryContents
{
    std::vector<HistoryRecord> records;
    std::vector<std::string> warnings;  // one per line skipped
    std::string error;                  // the history could not be read; empty when it could
};

// A missing file is an empty history; one that cannot be read (or is not a regular file) is an error.
HistoryContents ReadHistory(const std::string& path);
