#pragma once
// libusb's error and transfer status codes as the errno values of the USB transport interface.
#include <libusb.h>

namespace platform::usb {

// 0 for success (and for non-negative counts); EACCES, EBUSY, ENODEV, EPIPE, ETIMEDOUT, ECANCELED; EIO else.
int ErrnoOfLibUsbError(int error);
int ErrnoOfTransferStatus(libusb_transfer_status status);
// ErrnoOfLibUsbError, and a log line naming the failing call and libusb's text when it failed.
int ErrnoOfFailedCall(const char* call, int error);

}  // namespace platform::usb
