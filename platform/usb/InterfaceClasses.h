#pragma once
// The four device-interface classes under which the USB driver lists instruments, and the one table that
// decides which class a USB device belongs to.
#include <string>

#include "platform/usb/UsbTransport.h"

namespace platform::usb {

inline constexpr const char* kClassGeneric = "{CB3ED981-6125-4047-BC2A-292E370CC89A}";
inline constexpr const char* kClassGenericTrace = "{5A4DCD0E-A5FA-4778-BF05-A02574BF7341}";
inline constexpr const char* kClassBeta = "{6CDCE742-8951-4892-8234-6EF16A70DD04}";
inline constexpr const char* kClassAlpha = "{00873FDF-61A8-11D1-AA5E-00C04FB1728B}";

// The maker's USB vendor id as our devices use it.
inline constexpr std::uint16_t kMakerVendorId = 0xF055;

// The interface class of a device, or empty when the driver does not serve it.
std::string InterfaceClassOf(const UsbDeviceInfo& device);

}  // namespace platform::usb
