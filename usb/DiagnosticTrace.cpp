/*
 * Writes a failed call to the debug log with the error's text and number.
 */
#include "usb/DiagnosticTrace.h"

#include "log/Log.h"
#include "platform/SystemError.h"

namespace Ondel::USB {

void TraceFailure(const char* what, std::uint32_t error)
{
    vlog::Debug("{}: {} ({})", what, platform::SystemErrorText(error), error);
}

}  // namespace Ondel::USB
