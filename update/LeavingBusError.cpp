#include "update/LeavingBusError.h"

#include "port/PortUSBError.h"

#include <cerrno>

// The USB port's codes for a failed bulk-pipe read and a failed interrupt-pipe read, and a write that the
// device's leaving ended (a reboot request under way when the cable goes) or that found the device already
// closed by its removal (EBADF: a client's last request sent before the port heard of it).
bool IsLeavingBusError(std::int32_t code, std::int32_t detail)
{
    using namespace Ondel::USB;
    const bool deviceGone = detail == ENODEV || detail == ESHUTDOWN || detail == EBADF;
    return code == Ondel::Port::kUsbCodeOffset + RESULT_BULK_READ_FAILED ||
           code == Ondel::Port::kUsbCodeOffset + RESULT_INTERRUPT_READ_FAILED ||
           (code == Ondel::Port::kUsbCodeOffset + RESULT_BULK_WRITE_FAILED && deviceGone);
}
