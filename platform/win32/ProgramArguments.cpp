#include "platform/ProgramArguments.h"

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/win32/Utf8.h"

namespace platform {

// The command line as the system holds it (UTF-16), split by the system's own rules, each argument in
// UTF-8. Should the system not split it, argv as the C runtime gave it.
std::vector<std::string> SystemProgramArguments(int argc, const char* const* argv)
{
    std::vector<std::string> texts;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            texts.push_back(win32::ToUtf8(wide[i]));
        LocalFree(wide);
        return texts;
    }
    for (int i = 0; i < argc && argv[i]; ++i)
        texts.emplace_back(argv[i]);
    return texts;
}

}  // namespace platform
