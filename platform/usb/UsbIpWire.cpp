/*
 * Builds the client's request packets as byte vectors and picks the needed fields out of the
 * server's records and reply headers. Requests are appended field by field in wire order, so the
 * order of the Put calls is the format. Parsing works with fixed offsets and checks no length: the
 * caller must supply a whole record or header.
 */
#include "platform/usb/UsbIpWire.h"

#include <algorithm>
#include <cstring>

namespace platform::usb::usbip {

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    // Highest byte first: 0x01020304 goes out as 01 02 03 04. `shift` must be signed, since the
    // loop ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

namespace {

std::string FixedString(const std::uint8_t* p, std::size_t size)
{
    // A field filled to its end without a zero gives all `size` characters.
    const auto* end = std::find(p, p + size, 0);
    return std::string(p, end);
}

void OpHead(std::vector<std::uint8_t>& out, std::uint16_t code)
{
    Put16(out, kVersion);
    Put16(out, code);
    Put32(out, 0);
}

// The first 20 bytes shared by submit and unlink; each caller fills the rest up to 48.
void UrbHead(std::vector<std::uint8_t>& out, std::uint32_t command, std::uint32_t seqnum, std::uint32_t devid,
             std::uint32_t direction, std::uint32_t endpoint)
{
    Put32(out, command);
    Put32(out, seqnum);
    Put32(out, devid);
    Put32(out, direction);
    Put32(out, endpoint);
}

}  // namespace

ExportedDevice ParseDeviceRecord(const std::uint8_t* p)
{
    ExportedDevice device;
    // The 256 bytes before the bus id are skipped. The id takes 32 bytes, which puts the bus
    // number at 288.
    device.busId = FixedString(p + 256, kBusIdSize);
    device.busNum = Get32(p + 288);
    device.devNum = Get32(p + 292);
    device.info.vendorId = Get16(p + 300);
    device.info.productId = Get16(p + 302);
    device.info.bcdDevice = Get16(p + 304);
    device.info.deviceClass = p[306];
    return device;
}

std::vector<std::uint8_t> DevlistRequest()
{
    std::vector<std::uint8_t> out;
    OpHead(out, kOpReqDevlist);
    return out;
}

std::vector<std::uint8_t> ImportRequest(const std::string& busId)
{
    std::vector<std::uint8_t> out;
    OpHead(out, kOpReqImport);
    std::uint8_t id[kBusIdSize] = {};
    // A longer id is cut to 31 bytes, so the zeroed field keeps its terminator. The packet is 40
    // bytes in every case.
    std::memcpy(id, busId.data(), std::min(busId.size(), kBusIdSize - 1));
    out.insert(out.end(), id, id + kBusIdSize);
    return out;
}

std::vector<std::uint8_t> SubmitPacket(const Submit& submit)
{
    std::vector<std::uint8_t> out;
    SubmitPacket(submit, out);
    return out;
}

void SubmitPacket(const Submit& submit, std::vector<std::uint8_t>& out)
{
    out.clear();
    // An OUT of 512 bytes needs 560, an IN just the 48 of the header.
    out.reserve(kUrbHeaderSize + (submit.in ? 0 : submit.length));
    UrbHead(out, kCmdSubmit, submit.seqnum, submit.devid, submit.in ? 1 : 0, submit.endpoint);
    Put32(out, 0);  // transfer_flags
    // For IN this is the number of bytes asked for, though no data follows.
    Put32(out, submit.length);
    Put32(out, 0);           // start_frame
    Put32(out, 0xFFFFFFFF);  // number_of_packets: not isochronous
    Put32(out, submit.interval);
    // The shared 20 bytes, five more numbers and these 8 make up the 48. They are sent for every
    // transfer, and are zero unless the caller set them.
    out.insert(out.end(), submit.setup, submit.setup + 8);
    if (!submit.in && submit.length > 0)
        out.insert(out.end(), submit.data, submit.data + submit.length);
}

std::vector<std::uint8_t> UnlinkPacket(std::uint32_t seqnum, std::uint32_t devid, std::uint32_t unlinkSeqnum)
{
    std::vector<std::uint8_t> out;
    UrbHead(out, kCmdUnlink, seqnum, devid, 0, 0);
    Put32(out, unlinkSeqnum);
    // Only 24 bytes are written so far; zeros fill the header to its fixed size.
    out.resize(kUrbHeaderSize, 0);
    return out;
}

Reply ParseReply(const std::uint8_t* header)
{
    Reply reply;
    reply.command = Get32(header);
    reply.seqnum = Get32(header + 4);
    // Status follows the 20 shared bytes and is signed: 0xFFFFFFFE reads as -2.
    reply.status = static_cast<std::int32_t>(Get32(header + 20));
    // For other replies the length stays 0.
    if (reply.command == kRetSubmit)
        reply.actualLength = Get32(header + 24);
    return reply;
}

}  // namespace platform::usb::usbip
