#include "platform/StateFolder.h"

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

// The variable's value when it is an absolute path; otherwise empty, and why in `note`.
std::filesystem::path AbsoluteVariable(const char* name, std::string& note)
{
    const char* value = std::getenv(name);
    std::string why;
    if (value == nullptr)
        why = std::string(name) + " is unset";
    else if (*value == '\0')
        why = std::string(name) + " is empty";
    else if (value[0] != '/')
        why = std::string(name) + " is relative (" + value + ")";
    else
        return value;
    // With both variables unset the note becomes "XDG_STATE_HOME is unset; HOME is unset".
    note += (note.empty() ? "" : "; ") + why;
    return {};
}

}  // namespace

StateFolderChoice ChooseStateFolder()
{
    StateFolderChoice chosen;
    if (std::filesystem::path state = AbsoluteVariable("XDG_STATE_HOME", chosen.note); !state.empty()) {
        chosen.folder = state / "velmar-update";
        return chosen;
    }
    std::filesystem::path home = AbsoluteVariable("HOME", chosen.note);
    if (home.empty()) {
        // The entry lives in storage that later calls may overwrite, so its folder is copied into
        // `home` straight away.
        const passwd* entry = getpwuid(getuid());
        if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
            home = entry->pw_dir;
    }
    if (!home.empty())
        chosen.folder = home / ".local" / "state" / "velmar-update";
    return chosen;
}

std::FILE* OpenForAppend(const std::filesystem::path& file)
{
    return std::fopen(file.c_str(), "ab");
}

}  // namespace platform
