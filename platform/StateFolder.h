#pragma once
// The folder of the tool's state, its log and its history of updates: $XDG_STATE_HOME/velmar-update (an
// absolute XDG_STATE_HOME only), else ~/.local/state/velmar-update on Linux; %LOCALAPPDATA%\velmar-update
// on Windows. The log, the lowest layer, carries this piece of the platform (log/CMakeLists.txt).
#include <filesystem>

namespace platform {

// Empty when no such folder can be named (no home folder, no local application data folder).
std::filesystem::path StateFolder();

}  // namespace platform
