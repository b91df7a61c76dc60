/*
 * Reads a server's operation replies piece by piece from the socket, with the caller's one
 * deadline passed to every receive.
 */
#include "platform/usb/UsbIpOpReplies.h"

#include "platform/usb/UsbIpSocket.h"

namespace platform::usb::usbip {

// Bytes 0-1 hold the version, 2-3 the code and 4-7 the status. A failed receive leaves `status`
// untouched.
bool ReadOpHead(int fd, std::uint16_t expectedCode, std::uint32_t& status, Deadline deadline)
{
    std::uint8_t head[kOpHeadSize];
    if (!RecvAll(fd, head, sizeof head, deadline))
        return false;
    status = Get32(head + 4);
    return Get16(head) == kVersion && Get16(head + 2) == expectedCode;
}

// On false, `devices` may already hold the entries read before the failure.
bool ReadDeviceList(int fd, std::uint32_t maxDevices, std::vector<ExportedDevice>& devices, Deadline deadline)
{
    std::uint32_t status = 0;
    std::uint8_t count[4];
    if (!ReadOpHead(fd, kOpRepDevlist, status, deadline) || status != 0 ||
        !RecvAll(fd, count, sizeof count, deadline))
        return false;
    const std::uint32_t n = Get32(count);
    if (n > maxDevices)
        return false;
    std::vector<std::uint8_t> record(kDeviceRecordSize);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!RecvAll(fd, record.data(), record.size(), deadline))
            return false;
        ExportedDevice device = ParseDeviceRecord(record.data());
        const std::uint8_t interfaces = record[kDeviceRecordSize - 1];
        for (std::uint8_t k = 0; k < interfaces; ++k) {
            // Only the first byte is kept, but all four must be read, or the next device record
            // would start at the wrong byte.
            std::uint8_t interface[4];
            if (!RecvAll(fd, interface, sizeof interface, deadline))
                return false;
            device.info.interfaceClasses.push_back(interface[0]);
        }
        devices.push_back(std::move(device));
    }
    return true;
}

}  // namespace platform::usb::usbip
