#pragma once
// The progress lines of the command line redraw themselves with the terminal's control sequences ("\r",
// erase to the end of the line, cursor up).

namespace platform {

// Makes the console understand those sequences where it must be asked to (a Windows console:
// ENABLE_VIRTUAL_TERMINAL_PROCESSING on its output); a terminal on Linux always does.
void EnableTerminalSequences();

// The program writes UTF-8: makes the console show it as such (a Windows console's output code page
// becomes UTF-8 until the program ends, then is set back). Output to a pipe or a file is UTF-8 anyway.
void UseUtf8Console();

}  // namespace platform
