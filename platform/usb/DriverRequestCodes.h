#pragma once
// The request interface of the USB driver (CUsbDriver): control codes of the device requests and the
// driver's name. Codes follow the usual rule: device type 0x22 shifted left by 16, plus the function
// number shifted left by 2 (buffered, any access).
#include <cstdint>

namespace platform::usb {

constexpr std::uint32_t DriverRequestCode(std::uint32_t function)
{
    return (0x22u << 16) | (function << 2);
}

inline constexpr std::uint32_t IOCTL_REGISTER_EVENT = DriverRequestCode(0x800);    // in: event handle
inline constexpr std::uint32_t IOCTL_UNREGISTER_EVENT = DriverRequestCode(0x801);  // in: event handle
inline constexpr std::uint32_t IOCTL_READ_INTERRUPT = DriverRequestCode(0x803);    // out: 16 bytes or 0
inline constexpr std::uint32_t IOCTL_GET_DRIVER_NAME = DriverRequestCode(0x820);   // out: up to 255 bytes
inline constexpr std::uint32_t IOCTL_GET_MANUFACTURER_INDEX = DriverRequestCode(0x830);   // out: 1 byte
inline constexpr std::uint32_t IOCTL_GET_PRODUCT_INDEX = DriverRequestCode(0x831);        // out: 1 byte
inline constexpr std::uint32_t IOCTL_GET_SERIAL_NUMBER_INDEX = DriverRequestCode(0x832);  // out: 1 byte
inline constexpr std::uint32_t IOCTL_GET_INTERFACE_INDEX = DriverRequestCode(0x833);      // out: 1 byte
inline constexpr std::uint32_t IOCTL_GET_INTERFACE_NUMBER = DriverRequestCode(0x834);     // out: 2 bytes LE
inline constexpr std::uint32_t IOCTL_CONTROL_TRANSFER = DriverRequestCode(0x840);         // in: setup packet

static_assert(IOCTL_REGISTER_EVENT == 0x00222000 && IOCTL_CONTROL_TRANSFER == 0x00222100);

// What IOCTL_GET_DRIVER_NAME answers.
inline constexpr const char* kUsbDriverName = "velmar-usb";

// Size of one interrupt record.
inline constexpr std::uint32_t kInterruptRecordSize = 16;

}  // namespace platform::usb
