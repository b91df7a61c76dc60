#pragma once
// The TCP port of the virtual bus: where the tool looks for a USB/IP server on 127.0.0.1 and where the
// simulated instrument serves by default (USB/IP's registered port). One value for both sides.
#include <cstdint>

namespace platform::usb::usbip {

inline constexpr std::uint16_t kDefaultPort = 3240;

}  // namespace platform::usb::usbip
