#pragma once
// The packets of USB/IP 0x0111 as the server writes and reads them; all numbers big-endian.
//
// Written apart from the tool's codec (platform/usb/UsbIpWire.h) on purpose: the simulator stands for a
// foreign server, and a misreading of the format shared by both sides would pass every test over the
// virtual bus. tests/platform/UsbIpWireTest.cpp holds the two against each other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::usbip {

inline constexpr std::uint16_t kVersion = 0x0111;
inline constexpr std::uint16_t kReqDevList = 0x8005;
inline constexpr std::uint16_t kRepDevList = 0x0005;
inline constexpr std::uint16_t kReqImport = 0x8003;
inline constexpr std::uint16_t kRepImport = 0x0003;
inline constexpr std::uint32_t kStatusOk = 0;
inline constexpr std::uint32_t kStatusNotAvailable = 1;
inline constexpr std::uint32_t kStatusBusy = 2;

inline constexpr std::uint32_t kCmdSubmit = 1;
inline constexpr std::uint32_t kCmdUnlink = 2;
inline constexpr std::uint32_t kRetSubmit = 3;
inline constexpr std::uint32_t kRetUnlink = 4;
inline constexpr std::uint32_t kDirOut = 0;
inline constexpr std::uint32_t kDirIn = 1;

inline constexpr std::size_t kOpHeaderSize = 8;
inline constexpr std::size_t kBusIdSize = 32;
inline constexpr std::size_t kDeviceRecordSize = 312;
inline constexpr std::size_t kUrbHeaderSize = 48;
// OUT data beyond this in one URB is not a frame of any instrument: the connection is closed.
inline constexpr std::uint32_t kMaxOutLength = 1u << 20;

inline void Put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, v >> 16);
    Put16(out, v);
}
inline std::uint16_t Get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t Get32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Writes a zero-filled text field of `width` bytes (always zero-terminated).
inline void PutText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        out.push_back(i + 1 < width && i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

inline void PutOpHeader(std::vector<std::uint8_t>& out, std::uint16_t code, std::uint32_t status)
{
    Put16(out, kVersion);
    Put16(out, code);
    Put32(out, status);
}

// The head of a USBIP_CMD_SUBMIT / USBIP_CMD_UNLINK as received.
struct UrbHeader
{
    std::uint32_t command = 0;
    std::uint32_t seqnum = 0;
    std::uint32_t devid = 0;
    std::uint32_t direction = 0;
    std::uint32_t ep = 0;
    std::uint32_t flags = 0;   // SUBMIT: transfer_flags; UNLINK: unlink_seqnum
    std::uint32_t length = 0;  // transfer_buffer_length
    std::uint32_t startFrame = 0;
    std::uint32_t numberOfPackets = 0;
    std::uint32_t interval = 0;
    std::uint8_t setup[8] = {};

    static UrbHeader Parse(const std::uint8_t* p)
    {
        UrbHeader h;
        h.command = Get32(p);
        h.seqnum = Get32(p + 4);
        h.devid = Get32(p + 8);
        h.direction = Get32(p + 12);
        h.ep = Get32(p + 16);
        h.flags = Get32(p + 20);
        h.length = Get32(p + 24);
        h.startFrame = Get32(p + 28);
        h.numberOfPackets = Get32(p + 32);
        h.interval = Get32(p + 36);
        for (int i = 0; i < 8; ++i)
            h.setup[i] = p[40 + i];
        return h;
    }
};

inline std::vector<std::uint8_t> RetSubmit(std::uint32_t seqnum, std::int32_t status,
                                           std::uint32_t actualLength, std::uint32_t numberOfPackets,
                                           const std::uint8_t* data, std::size_t dataSize)
{
    std::vector<std::uint8_t> out;
    out.reserve(kUrbHeaderSize + dataSize);
    Put32(out, kRetSubmit);
    Put32(out, seqnum);
    Put32(out, 0);  // devid, direction and ep are 0 from the server
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(status));
    Put32(out, actualLength);
    Put32(out, 0);  // start_frame
    Put32(out, numberOfPackets);
    Put32(out, 0);  // error_count
    Put32(out, 0);
    Put32(out, 0);
    if (dataSize > 0)
        out.insert(out.end(), data, data + dataSize);
    return out;
}

inline std::vector<std::uint8_t> RetUnlink(std::uint32_t seqnum, std::int32_t status)
{
    std::vector<std::uint8_t> out;
    Put32(out, kRetUnlink);
    Put32(out, seqnum);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(status));
    out.resize(kUrbHeaderSize, 0);
    return out;
}

}  // namespace sim::usbip
