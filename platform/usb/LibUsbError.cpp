#include "platform/usb/LibUsbError.h"

#include <cerrno>

#include "log/Log.h"

namespace platform::usb {

int ErrnoOfLibUsbError(int error)
{
    if (error >= 0)
        return 0;
    switch (error) {
    case LIBUSB_ERROR_ACCESS:
#ifdef _WIN32
        return EBUSY;  // WinUSB lets one program at a time open a device: another one holds it
#else
        return EACCES;  // not permitted: the device node's permissions (see the udev rule)
#endif
    case LIBUSB_ERROR_BUSY: return EBUSY;  // another program has claimed the interface
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return ENODEV;
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    case LIBUSB_ERROR_INTERRUPTED: return ECANCELED;
    default: return EIO;
    }
}

int ErrnoOfFailedCall(const char* call, int error)
{
    if (error < 0)
        vlog::Warn("USB: {} failed: {} ({})", call, libusb_error_name(error), libusb_strerror(error));
    return ErrnoOfLibUsbError(error);
}

int ErrnoOfTransferStatus(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return 0;
    case LIBUSB_TRANSFER_CANCELLED: return ECANCELED;
    case LIBUSB_TRANSFER_NO_DEVICE: return ENODEV;
    case LIBUSB_TRANSFER_STALL: return EPIPE;
    case LIBUSB_TRANSFER_TIMED_OUT: return ETIMEDOUT;
    default:  // LIBUSB_TRANSFER_ERROR, LIBUSB_TRANSFER_OVERFLOW
        return EIO;
    }
}

}  // namespace platform::usb
