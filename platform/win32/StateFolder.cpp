#include "platform/StateFolder.h"

#include <windows.h>

#include <shlobj.h>

namespace platform {

std::filesystem::path StateFolder()
{
    wchar_t* folder = nullptr;
    std::filesystem::path base;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder) == S_OK && folder)
        base = folder;
    CoTaskMemFree(folder);
    if (base.empty()) {
        // The environment's name for the same folder, where the shell cannot say.
        if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local)
            base = local;
    }
    return base.empty() ? base : base / "velmar-update";
}

}  // namespace platform
