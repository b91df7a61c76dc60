#include "platform/StateFolder.h"

#include <windows.h>

#include <shlobj.h>

namespace platform {

StateFolderChoice ChooseStateFolder()
{
    StateFolderChoice chosen;
    wchar_t* folder = nullptr;
    std::filesystem::path base;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder) == S_OK && folder)
        base = folder;
    CoTaskMemFree(folder);
    if (base.empty()) {
        chosen.note = "the shell names no local application data folder";
        // The environment's name for the same folder, where the shell cannot say.
        if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local && *local)
            base = local;
        else
            chosen.note += "; LOCALAPPDATA is unset or empty";
    }
    if (!base.empty())
        chosen.folder = base / "velmar-update";
    return chosen;
}

std::FILE* OpenForAppend(const std::filesystem::path& file)
{
    return _wfopen(file.c_str(), L"ab");
}

}  // namespace platform
