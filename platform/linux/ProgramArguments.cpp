#include "platform/ProgramArguments.h"

#include <string>
#include <vector>

namespace platform {

// A Linux program gets its arguments as the bytes given, which are UTF-8 in any current locale.
std::vector<std::string> SystemProgramArguments(int argc, const char* const* argv)
{
    std::vector<std::string> texts;
    for (int i = 0; i < argc && argv[i]; ++i)
        texts.emplace_back(argv[i]);
    return texts;
}

}  // namespace platform
