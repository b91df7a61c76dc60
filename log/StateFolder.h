#pragma once
// Where the log and the history keep their files, by one rule: $XDG_STATE_HOME/velmar-update when
// XDG_STATE_HOME is an absolute path; otherwise $HOME/.local/state/velmar-update when HOME is an absolute
// path; otherwise the home folder of the user's account. A variable that is unset, empty or relative is
// passed over, and the note says which and why.
#include <filesystem>
#include <string>

namespace vlog {

struct StateFolder
{
    std::filesystem::path folder;  // empty when no home folder is known at all
    // "XDG_STATE_HOME is unset", "XDG_STATE_HOME is relative (state); HOME is empty", ...: what was passed
    // over; empty when XDG_STATE_HOME was used.
    std::string note;
};

StateFolder ChooseStateFolder();

}  // namespace vlog
