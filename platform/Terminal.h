#pragma once
// Whether a standard stream is a terminal that a person reads and types at.

namespace platform {

enum class StandardStream { Input, Output };

// Linux: isatty. Windows: a console (the C runtime's isatty also says yes for the NUL device).
bool IsTerminal(StandardStream stream);

// The width of the terminal that standard output shows in, in columns; 0 when it is not a terminal.
int TerminalColumns();

}  // namespace platform
