#pragma once
// The folder of the tool's state, its log and its history of updates, by one rule for both:
// - Linux: $XDG_STATE_HOME/velmar-update when XDG_STATE_HOME is an absolute path; otherwise
//   $HOME/.local/state/velmar-update when HOME is an absolute path; otherwise the home folder of the user's
//   account. A variable that is unset, empty or relative is passed over, and the note says which and why.
// - Windows: %LOCALAPPDATA%\velmar-update (the shell's local application data folder).
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "log/Log.h"

namespace platform {

struct StateFolderChoice
{
    std::filesystem::path folder;  // empty when no such folder can be named at all
    // "XDG_STATE_HOME is unset", "XDG_STATE_HOME is relative (state); HOME is empty", ...: what was passed
    // over; empty when the first choice was used.
    std::string note;
};

StateFolderChoice ChooseStateFolder();

inline std::filesystem::path StateFolder()
{
    return ChooseStateFolder().folder;
}

// Opens a file of the state folder for appending in binary, by its name in the system's own form (UTF-16 on
// Windows, so that any user's folder works); null with errno set when it cannot.
std::FILE* OpenForAppend(const std::filesystem::path& file);

// The state folder as the log's place for a run's files (vlog::Start).
inline vlog::RunFolder RunLogFolder()
{
    StateFolderChoice chosen = ChooseStateFolder();
    return {std::move(chosen.folder), std::move(chosen.note), &OpenForAppend};
}

}  // namespace platform
