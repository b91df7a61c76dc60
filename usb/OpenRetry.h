#pragma once
// When an open that failed is tried again. Around a reboot, and just after the tool released a device, a
// device that is listed may refuse to be opened for a moment: the virtual bus's server is still tearing
// the last import down (it answers with any refusal status, 1 or 2), libusb finds it busy or not yet
// accessible, the system's driver is not ready. Such a refusal of a device that is still listed is tried
// again with a short pause that grows, for as long as the limit of an open allows; only then does the
// open fail, with the error of its last try.
#include <chrono>

namespace Ondel::USB {

struct OpenRetryRule
{
    // How long an open keeps trying, from its first try: within the 20 s that an unattended update session
    // gives its instrument to be opened and read, leaving it time for the identification before and the
    // versions after, so that its user reads the open's own error when the limit passes.
    std::chrono::milliseconds limit{18000};
    // The pause after the first refusal; each further one doubles, up to longestPause.
    std::chrono::milliseconds firstPause{10};
    std::chrono::milliseconds longestPause{250};

    // The pause before try `failures` + 1, after that many refusals.
    std::chrono::milliseconds PauseAfter(int failures) const;
};

// A refusal that may pass (errno as the device registry gives it): held (EACCES: another program, or the
// server still holding the last import), busy (EBUSY), gone or not found for a moment (ENODEV, ENOENT),
// and on libusb access denied (EPERM) until the system has set the device node's rights.
bool IsPassingRefusal(int error);

}  // namespace Ondel::USB
