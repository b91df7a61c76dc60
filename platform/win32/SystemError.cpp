#include "platform/SystemError.h"

#include <cstring>

#include "platform/win32/Win32Error.h"

namespace platform {

// The system's message (FormatMessageA) for the Win32 error the value stands for; for the few errno values
// without one, the C runtime's text.
std::string SystemErrorText(unsigned error)
{
    if (error == 0)
        return {};
    if (error > static_cast<unsigned>(win32::kWin32ErrnoMark))
        return win32::Win32ErrorText(win32::Win32FromErrno(static_cast<int>(error)));
    if (error > 4095)
        return {};
    if (const DWORD win32 = win32::Win32FromErrno(static_cast<int>(error)); win32 != 0)
        return win32::Win32ErrorText(win32);
    const char* text = std::strerror(static_cast<int>(error));
    std::string result = text ? text : "";
    if (result.rfind("Unknown error", 0) == 0)
        return {};
    return result;
}

}  // namespace platform
