#pragma once
// The operation replies of a USB/IP server as the client reads them from a connected socket: the head of
// any reply and the whole device list. Every count and size in them is checked before it is used.
#include <cstdint>
#include <vector>

#include "platform/usb/UsbIpSocket.h"
#include "platform/usb/UsbIpWire.h"

namespace platform::usb::usbip {

// Reads the 8-byte head of an operation reply: true when it is of this protocol version and the expected
// reply code; `status` gets the reply's status either way.
bool ReadOpHead(int fd, std::uint16_t expectedCode, std::uint32_t& status, Deadline deadline);

// Reads an OP_REP_DEVLIST with status 0, at most `maxDevices` devices, each with its interface classes.
// False when the reply is anything else, ends early or is not whole by `deadline`; the devices get no path.
bool ReadDeviceList(int fd, std::uint32_t maxDevices, std::vector<ExportedDevice>& devices,
                    Deadline deadline);

}  // namespace platform::usb::usbip
