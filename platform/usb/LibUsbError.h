#pragma once
// libusb's error and transfer status codes as the errno values of the USB transport interface.
#include <libusb.h>

namespace platform::usb {

// 0 for success (and for non-negative counts); EACCES, EBUSY, ENODEV, EPIPE, ETIMEDOUT, ECANCELED; EIO else.
int ErrnoOfLibUsbError(int error);
int ErrnoOfTransferStatus(libusb_transfer_status status);

}  // namespace platform::usb
