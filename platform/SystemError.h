#pragma once
// The system's own text for an error number (errno values on Linux).
#include <string>

namespace platform {

// strerror text of `error`; empty for 0 and for numbers the system has no text for.
std::string SystemErrorText(unsigned error);

}  // namespace platform
