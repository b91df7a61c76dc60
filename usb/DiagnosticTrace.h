#pragma once
// The debug trace of a failed call in the USB layer: what failed, and the system's text of its error. Only
// the log shows it; what the user reads comes from the results (UsbResult).
#include <cstdint>

namespace Ondel::USB {

void TraceFailure(const char* what, std::uint32_t error);

}  // namespace Ondel::USB
