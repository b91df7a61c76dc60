#pragma once
// The record of update attempts that the window and the command line share:
// $XDG_STATE_HOME/velmar-update/history.jsonl (~/.local/state/... without it; on Windows
// %LOCALAPPDATA%\velmar-update\history.jsonl), one JSON line per attempt. Several programs may append at
// once: each line goes out in one write on a file opened for appending, so lines never interleave. A line
// that is not a record (torn by a crash, or written by something else) is skipped when reading.
#include <string>
#include <vector>

#include "history/HistoryRecord.h"

// The file's path in the state folder (platform/StateFolder.h); empty when there is none.
std::string DefaultHistoryPath();

// Appends the record as one line, creating the file and its folder. False, with the reason in `error`,
// when it cannot.
bool AppendHistory(const std::string& path, const HistoryRecord& record, std::string& error);

struct HistoryContents
{
    std::vector<HistoryRecord> records;
    std::vector<std::string> warnings;  // one per line skipped
};

// A missing file is an empty history.
HistoryContents ReadHistory(const std::string& path);
