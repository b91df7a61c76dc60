#include "platform/StateFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

std::filesystem::path HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? std::filesystem::path(entry->pw_dir) : std::filesystem::path();
}

}  // namespace

std::filesystem::path StateFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    std::filesystem::path base = state && *state ? std::filesystem::path(state) : std::filesystem::path();
    // XDG base directory rule: a relative XDG_STATE_HOME is ignored, as if it were unset.
    if (!base.is_absolute()) {
        const std::filesystem::path home = HomeFolder();
        if (home.empty())
            return {};
        base = home / ".local" / "state";
    }
    return base / "velmar-update";
}

}  // namespace platform
