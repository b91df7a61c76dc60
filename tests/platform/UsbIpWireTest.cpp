// The tool's USB/IP codec (client side) held against the simulator's own (server side): each writes what
// the other reads, and the numbers they share are the same. The two are written apart on purpose, so a
// misreading of the format in one of them shows here instead of cancelling out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/usb/SetupPacket.h"
#include "platform/usb/UsbIpWire.h"
#include "sim/UsbIpServerWire.h"

namespace {

namespace tool = platform::usb::usbip;
namespace server = sim::usbip;

// Builds packets with one codec and parses them with the other, in both directions: requests,
// submits and unlinks go from tool to server, replies from server to tool. Everything happens on
// byte vectors in memory, with no socket. The constants are compared here because the other tests
// measure one side's packets with the other side's sizes and codes. Where a packet has several
// fields, they mostly hold different values, so a swapped or shifted field shows.
TEST(UsbIpWireBothSides, ShareTheirNumbers)
{
    EXPECT_EQ(tool::kVersion, server::kVersion);
    EXPECT_EQ(tool::kOpReqDevlist, server::kReqDevList);
    EXPECT_EQ(tool::kOpRepDevlist, server::kRepDevList);
    EXPECT_EQ(tool::kOpReqImport, server::kReqImport);
    EXPECT_EQ(tool::kOpRepImport, server::kRepImport);
    EXPECT_EQ(tool::kOpHeadSize, server::kOpHeaderSize);
    EXPECT_EQ(tool::kDeviceRecordSize, server::kDeviceRecordSize);
    EXPECT_EQ(tool::kBusIdSize, server::kBusIdSize);
    EXPECT_EQ(tool::kCmdSubmit, server::kCmdSubmit);
    EXPECT_EQ(tool::kCmdUnlink, server::kCmdUnlink);
    EXPECT_EQ(tool::kRetSubmit, server::kRetSubmit);
    EXPECT_EQ(tool::kRetUnlink, server::kRetUnlink);
    EXPECT_EQ(tool::kUrbHeaderSize, server::kUrbHeaderSize);
}

TEST(UsbIpWireBothSides, TheServerReadsTheToolsOperationRequests)
{
    const std::vector<std::uint8_t> list = tool::DevlistRequest();
    // The request is a bare head: a 16-bit version at 0, a 16-bit code at 2 and a 32-bit status at
    // 4, with nothing after it.
    ASSERT_EQ(list.size(), server::kOpHeaderSize);
    EXPECT_EQ(server::Get16(list.data()), server::kVersion);
    EXPECT_EQ(server::Get16(list.data() + 2), server::kReqDevList);
    EXPECT_EQ(server::Get32(list.data() + 4), server::kStatusOk);

    const std::vector<std::uint8_t> import = tool::ImportRequest("1-2");
    ASSERT_EQ(import.size(), server::kOpHeaderSize + server::kBusIdSize);
    EXPECT_EQ(server::Get16(import.data() + 2), server::kReqImport);
    // The bus id fills a fixed-size field, so the total length does not depend on the text.
    // Reading it as a C string needs a zero after "1-2" within that field.
    EXPECT_STREQ(reinterpret_cast<const char*>(import.data() + server::kOpHeaderSize), "1-2");
}

TEST(UsbIpWireBothSides, TheServerReadsTheToolsSubmits)
{
    struct Case
    {
        bool in;
        std::uint8_t endpoint;
        std::uint32_t length;
        std::uint32_t interval;
    };
    const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
    // An IN transfer with no interval, an OUT transfer that carries data, and an IN transfer with
    // an interval. The OUT length of 5 must equal the size of `data`, which is compared whole
    // below.
    for (const Case& c : {Case{true, 1, 49152, 0}, Case{false, 2, 5, 0}, Case{true, 3, 16, 8}}) {
        SCOPED_TRACE(testing::Message() << "endpoint " << int(c.endpoint));
        tool::Submit submit;
        submit.seqnum = 7;
        // The two halves differ, so swapped halves or a wrong byte order would change the value.
        submit.devid = 0x00010002;
        submit.in = c.in;
        submit.endpoint = c.endpoint;
        submit.length = c.length;
        submit.interval = c.interval;
        // Set for IN transfers as well, where it must be ignored.
        submit.data = data.data();
        const std::vector<std::uint8_t> packet = tool::SubmitPacket(submit);
        // An IN submit only announces how much it wants: asking for 49152 bytes still gives a
        // packet of header size. The OUT case adds its 5 bytes.
        ASSERT_EQ(packet.size(), server::kUrbHeaderSize + (c.in ? 0 : c.length));
        const server::UrbHeader h = server::UrbHeader::Parse(packet.data());
        EXPECT_EQ(h.command, server::kCmdSubmit);
        EXPECT_EQ(h.seqnum, 7u);
        EXPECT_EQ(h.devid, 0x00010002u);
        EXPECT_EQ(h.direction, c.in ? server::kDirIn : server::kDirOut);
        EXPECT_EQ(h.ep, c.endpoint);
        EXPECT_EQ(h.length, c.length);
        EXPECT_EQ(h.interval, c.interval);
        if (!c.in) {
            EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + server::kUrbHeaderSize, packet.end()), data);
        }
    }
}

TEST(UsbIpWireBothSides, TheServerReadsTheToolsControlSetupAndUnlink)
{
    tool::Submit submit;
    submit.in = true;
    // Value and index are made of four different bytes. Setup fields are little-endian, unlike the
    // big-endian header around them, so 0x0102 is stored as 02 01 and a mix-up would be seen.
    const platform::usb::SetupPacket setup{0xC0, 3, 0x0102, 0x0304, 4};
    const auto bytes = setup.ToBytes();
    std::copy(bytes.begin(), bytes.end(), submit.setup);
    // The length stands twice in the packet, inside the setup bytes and in the header, and the two
    // are kept equal.
    submit.length = setup.length;
    const server::UrbHeader h = server::UrbHeader::Parse(tool::SubmitPacket(submit).data());
    // The tool's own SetupPacket does both conversions, so this shows that the server finds the
    // eight setup bytes in the right place, not how it would decode them.
    const platform::usb::SetupPacket read = platform::usb::SetupPacket::FromBytes(h.setup);
    EXPECT_EQ(read.requestType, 0xC0);
    EXPECT_EQ(read.request, 3);
    EXPECT_EQ(read.value, 0x0102);
    EXPECT_EQ(read.index, 0x0304);
    EXPECT_EQ(read.length, 4);

    const std::vector<std::uint8_t> unlink = tool::UnlinkPacket(9, 0x00010002, 7);
    ASSERT_EQ(unlink.size(), server::kUrbHeaderSize);
    const server::UrbHeader u = server::UrbHeader::Parse(unlink.data());
    EXPECT_EQ(u.command, server::kCmdUnlink);
    EXPECT_EQ(u.seqnum, 9u);
    // An unlink has a sequence number of its own, 9, and names its target, 7, in the word that a
    // submit uses for flags.
    EXPECT_EQ(u.flags, 7u);  // the seqnum to unlink
}

TEST(UsbIpWireBothSides, TheToolReadsTheServersReplies)
{
    const std::array<std::uint8_t, 3> data = {9, 8, 7};
    const std::vector<std::uint8_t> ret = server::RetSubmit(11, -32, 3, 0, data.data(), data.size());
    ASSERT_EQ(ret.size(), server::kUrbHeaderSize + data.size());
    // Takes only a pointer, so the caller must have a whole header in memory. The three data bytes
    // behind it are not part of the result.
    const tool::Reply reply = tool::ParseReply(ret.data());
    EXPECT_EQ(reply.command, tool::kRetSubmit);
    EXPECT_EQ(reply.seqnum, 11u);
    // The sign must survive the unsigned word on the wire: -32 travels as 0xFFFFFFE0.
    EXPECT_EQ(reply.status, -32);
    EXPECT_EQ(reply.actualLength, 3u);

    const tool::Reply unlinked = tool::ParseReply(server::RetUnlink(12, -104).data());
    EXPECT_EQ(unlinked.command, tool::kRetUnlink);
    EXPECT_EQ(unlinked.seqnum, 12u);
    // On Linux -104 is -ECONNRESET, the status of a transfer that was unlinked before it finished.
    EXPECT_EQ(unlinked.status, -104);
}

}  // namespace
