#pragma once
// Win32 error codes and the errno values that the layers above the platform speak: the in-process USB
// driver, the transports and the USB layer are shared with Linux and use errno values, so each Win32 call
// of the platform layer hands its GetLastError on in that form; the texts come from the system again.
#include <windows.h>

#include <string>

namespace platform::win32 {

// Win32 errors without an errno value of their own travel as this mark plus their code, so that the text the
// user reads names the system's own cause.
inline constexpr int kWin32ErrnoMark = 0x10000000;

// The errno value standing for a Win32 error; kWin32ErrnoMark + the code for one without its own.
int ErrnoFromWin32(DWORD error);
// The Win32 error that an errno value stands for (a marked one gives its code back); 0 when there is none.
DWORD Win32FromErrno(int error);
// The system's message for a Win32 error (FormatMessageA), without the line end; empty when it has none.
std::string Win32ErrorText(DWORD error);
// "<call> failed: <the system's message> (<code>)", for the log.
std::string DescribeFailure(const char* call, DWORD error);

}  // namespace platform::win32
