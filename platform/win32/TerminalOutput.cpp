#include "platform/TerminalOutput.h"

#include <windows.h>

#include <cstdlib>
#include <initializer_list>

namespace platform {

void EnableTerminalSequences()
{
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE output = GetStdHandle(which);
        DWORD mode = 0;
        // Not a console (a pipe, a file): nothing to ask.
        if (output && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode))
            SetConsoleMode(output, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

namespace {

UINT originalOutputCodePage = 0;

void RestoreOutputCodePage()
{
    if (originalOutputCodePage != 0)
        SetConsoleOutputCP(originalOutputCodePage);
}

}  // namespace

void UseUtf8Console()
{
    const UINT current = GetConsoleOutputCP();  // 0 without a console
    if (current == 0 || current == CP_UTF8 || originalOutputCodePage != 0)
        return;
    if (SetConsoleOutputCP(CP_UTF8)) {
        originalOutputCodePage = current;
        std::atexit(RestoreOutputCodePage);
    }
}

}  // namespace platform
