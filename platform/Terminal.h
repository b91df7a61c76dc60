#pragma once
// Whether a standard stream is a terminal that a person reads and types at.

namespace platform {

enum class StandardStream { Input, Output };

// Linux: isatty. Windows: a console (the C runtime's isatty also says yes for the NUL device).
bool IsTerminal(StandardStream stream);

}  // namespace platform
