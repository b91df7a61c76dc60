#pragma once
// Where the log and the history keep their files: the platform's state folder (platform/StateFolder.h).
#include "platform/StateFolder.h"

namespace vlog {

using StateFolder = platform::StateFolderChoice;

inline StateFolder ChooseStateFolder()
{
    return platform::ChooseStateFolder();
}

}  // namespace vlog
