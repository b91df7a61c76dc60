/*
 * Asks the console API about the standard streams; a pipe or file fails these queries and counts
 * as no terminal, or as 0 columns.
 */
#include "platform/Terminal.h"

#include <windows.h>

namespace platform {

bool IsTerminal(StandardStream stream)
{
    HANDLE handle = GetStdHandle(stream == StandardStream::Input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

int TerminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return 0;
    // Both edges are inclusive: 0 to 79 gives 80.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace platform
