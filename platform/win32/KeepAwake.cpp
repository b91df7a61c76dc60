#include "platform/KeepAwake.h"

#include <windows.h>

namespace platform {

namespace {

// Whether the last request asked the system to stay awake. Only the GUI thread calls in.
bool g_required = false;

}  // namespace

// ES_CONTINUOUS alone lets the computer sleep again; with ES_SYSTEM_REQUIRED it keeps it awake until the
// next call. The system's answer is not used.
void SetSleepAllowed(bool allowed)
{
    SetThreadExecutionState(allowed ? ES_CONTINUOUS : ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    g_required = !allowed;
}

bool IsSleepInhibited()
{
    return g_required;
}

}  // namespace platform
