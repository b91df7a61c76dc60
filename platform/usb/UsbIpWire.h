#pragma once
// The USB/IP wire format (protocol version 0x0111): operation packets for the device list and the import,
// and the 48-byte URB headers. All numbers are big-endian. The simulated instrument's server keeps a codec
// of its own (sim/UsbIpServerWire.h) as an independent check; tests/platform/UsbIpWireTest.cpp holds the two
// against each other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb/UsbTransport.h"

namespace platform::usb::usbip {

inline constexpr std::uint16_t kVersion = 0x0111;
inline constexpr std::uint16_t kOpReqDevlist = 0x8005;
inline constexpr std::uint16_t kOpRepDevlist = 0x0005;
inline constexpr std::uint16_t kOpReqImport = 0x8003;
inline constexpr std::uint16_t kOpRepImport = 0x0003;
inline constexpr std::size_t kOpHeadSize = 8;
inline constexpr std::size_t kDeviceRecordSize = 312;
inline constexpr std::size_t kBusIdSize = 32;

inline constexpr std::uint32_t kCmdSubmit = 1;
inline constexpr std::uint32_t kCmdUnlink = 2;
inline constexpr std::uint32_t kRetSubmit = 3;
inline constexpr std::uint32_t kRetUnlink = 4;
inline constexpr std::size_t kUrbHeaderSize = 48;

inline std::uint32_t Get32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint16_t Get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value);
void Put16(std::vector<std::uint8_t>& out, std::uint16_t value);

// An exported device as the device list or the import reply describe it.
struct ExportedDevice
{
    std::string busId;
    std::uint32_t busNum = 0;
    std::uint32_t devNum = 0;
    UsbDeviceInfo info;  // without path
};

// The device record at `p` (kDeviceRecordSize bytes).
ExportedDevice ParseDeviceRecord(const std::uint8_t* p);

std::vector<std::uint8_t> DevlistRequest();
std::vector<std::uint8_t> ImportRequest(const std::string& busId);

// One CMD_SUBMIT (header and, for OUT, the data).
struct Submit
{
    std::uint32_t seqnum = 0;
    std::uint32_t devid = 0;
    bool in = false;
    std::uint8_t endpoint = 0;  // number without direction bit
    std::uint32_t length = 0;
    std::uint32_t interval = 0;
    std::uint8_t setup[8] = {};
    const std::uint8_t* data = nullptr;  // OUT data, `length` bytes
};
std::vector<std::uint8_t> SubmitPacket(const Submit& submit);
// The same into `out`, whose capacity is kept: a caller reusing one buffer sends without allocating.
void SubmitPacket(const Submit& submit, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> UnlinkPacket(std::uint32_t seqnum, std::uint32_t devid, std::uint32_t unlinkSeqnum);

// The fields of a RET_SUBMIT or RET_UNLINK header that the client uses.
struct Reply
{
    std::uint32_t command = 0;
    std::uint32_t seqnum = 0;
    std::int32_t status = 0;
    std::uint32_t actualLength = 0;  // RET_SUBMIT only
};
Reply ParseReply(const std::uint8_t* header);

}  // namespace platform::usb::usbip
