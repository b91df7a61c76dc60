#include "app/win32/WindowProgram.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/SystemError.h"
#include "platform/win32/Utf8.h"

namespace {

// The path of this program (velmar-update.com) with the window program's extension.
std::wstring WindowProgramPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);  // truncated: a longer path than MAX_PATH
    }
    const std::size_t dot = path.find_last_of(L'.');
    const std::size_t slash = path.find_last_of(L"\\/");
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash))
        path.resize(dot);
    return path + L".exe";
}

void ReportFailure(const std::wstring& path, DWORD error)
{
    std::fprintf(stderr, "velmar-update: cannot start the window program %s: %s\n",
                 platform::win32::ToUtf8(path).c_str(), platform::SystemErrorText(error).c_str());
}

}  // namespace

bool StartWindowProgram()
{
    const std::wstring path = WindowProgramPath();
    if (path.empty()) {
        ReportFailure(L"velmar-update.exe", GetLastError());
        return false;
    }
    // The window program gets no arguments (the window takes none) and no handles of this console.
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ReportFailure(path, GetLastError());
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}
