// The USB/IP client's TCP helpers that are the same on every system; the sockets themselves are in
// linux/usb/ and win32/usb/.
#include "platform/usb/UsbIpSocket.h"

namespace platform::usb::usbip {

int RemainingMs(Deadline deadline)
{
    if (deadline == Deadline::max())
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return 0;
    return left.count() < 0x7FFFFFFF ? static_cast<int>(left.count()) : 0x7FFFFFFF;
}

bool Skip(int fd, std::size_t size)
{
    char scratch[4096];
    while (size > 0) {
        const std::size_t n = size < sizeof scratch ? size : sizeof scratch;
        if (!RecvAll(fd, scratch, n))
            return false;
        size -= n;
    }
    return true;
}

}  // namespace platform::usb::usbip
