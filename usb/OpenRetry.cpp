#include "usb/OpenRetry.h"

#include <algorithm>
#include <cerrno>

namespace Ondel::USB {

std::chrono::milliseconds OpenRetryRule::PauseAfter(int failures) const
{
    std::chrono::milliseconds pause = firstPause;
    for (int i = 1; i < failures && pause < longestPause; ++i)
        pause *= 2;
    return std::min(pause, longestPause);
}

bool IsPassingRefusal(int error)
{
    switch (error) {
    case EACCES:
    case EBUSY:
    case ENODEV:
    case ENOENT: return true;
#ifndef _WIN32
    case EPERM: return true;  // the device node's rights come a moment after the device
#endif
    default: return false;
    }
}

}  // namespace Ondel::USB
