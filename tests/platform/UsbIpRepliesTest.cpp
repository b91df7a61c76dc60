// The virtual-bus client's reading of URB replies that a lying or broken server sends: each one ends the
// transfer it concerns with an error, never with a success it did not have. And a server that stops
// reading: the connection ends at the first packet that cannot be sent.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/usb/UsbIpDevice.h"
#include "platform/usb/UsbIpSocket.h"
#include "platform/usb/UsbIpWire.h"
#include "tests/usb/TransferLog.h"

namespace {

using namespace platform::usb;
using namespace std::chrono_literals;

// Drives a CUsbIpDevice over a socket pair whose far end the test answers by hand. A transfer is
// submitted, its header is read from the socket to learn the sequence number, and a reply with a
// chosen status, length and payload is written back. The transfer's callback then delivers the
// error and length, which the test awaits for up to 10 seconds. The device id packs bus 1 and
// device 2 into one word, 0x00010002.
constexpr std::uint32_t kDevId = (1u << 16) | 2;

// The server's end of an imported device's connection, written by hand.
class CraftedServer
{
public:
    explicit CraftedServer(std::chrono::milliseconds sendTimeout = 2s)
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        device = std::make_unique<CUsbIpDevice>(fds[0], kDevId, sendTimeout);
        deviceEnd = fds[0];
        fd = fds[1];
    }
    ~CraftedServer()
    {
        device.reset();
        ::close(fd);
    }

    // Reads one CMD_SUBMIT (and its OUT data); its seqnum.
    std::uint32_t TakeSubmit()
    {
        std::uint8_t header[usbip::kUrbHeaderSize];
        EXPECT_TRUE(usbip::RecvAll(fd, header, sizeof header));
        const bool in = usbip::Get32(header + 12) == 1;
        const std::uint32_t length = usbip::Get32(header + 24);
        // OUT data follows its header in the stream; left unread, it would be taken for the next
        // header.
        if (!in && length > 0) {
            EXPECT_TRUE(usbip::Skip(fd, length));
        }
        return usbip::Get32(header + 4);
    }

    // Writes ten 32-bit words, 40 bytes, and pads them with zeros to the full header size. The
    // claimed length and the number of payload bytes are separate arguments, because an OUT reply
    // reports a count but carries no data.
    void Reply(std::uint32_t seqnum, std::int32_t status, std::uint32_t actual, std::size_t dataBytes)
    {
        std::vector<std::uint8_t> out;
        usbip::Put32(out, usbip::kRetSubmit);
        usbip::Put32(out, seqnum);
        usbip::Put32(out, 0);
        usbip::Put32(out, 0);
        usbip::Put32(out, 0);
        // A negative status travels as its two's complement, so -1 becomes 0xFFFFFFFF.
        usbip::Put32(out, static_cast<std::uint32_t>(status));
        usbip::Put32(out, actual);
        usbip::Put32(out, 0);
        usbip::Put32(out, 0xFFFFFFFF);
        usbip::Put32(out, 0);
        out.resize(usbip::kUrbHeaderSize, 0);
        out.resize(out.size() + dataBytes, 0x5A);
        EXPECT_TRUE(usbip::SendAll(fd, out.data(), out.size(), usbip::DeadlineIn(std::chrono::seconds(2))));
    }

    // Stops reading: fills the connection towards the server until nothing more fits.
    void StopReading()
    {
        const std::vector<std::uint8_t> filler(4096, 0);
        while (::send(deviceEnd, filler.data(), filler.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {}
    }

    std::unique_ptr<CUsbIpDevice> device;
    int deviceEnd = -1;  // the device's socket, which it owns
    int fd = -1;
};

struct CraftedCase
{
    const char* name;
    bool in;
    std::int32_t status;
    std::int64_t actualDelta;   // the reply's actual length minus the transfer's size
    std::uint32_t seqnumDelta;  // added to the submit's seqnum in the reply
};

TEST(UsbIpReplies, EveryCraftedReplyEndsItsTransferWithAnError)
{
    constexpr std::size_t kSize = 64;
    const CraftedCase cases[] = {
        {"oversized IN data", true, 0, 16, 0},
        {"unknown sequence number", true, 0, 0, 1000},
        {"positive status on IN", true, 5, 0, 0},
        {"positive status on OUT", false, 1, 0, 0},
        {"INT_MIN status", true, INT_MIN, 0, 0},
        {"errno beyond any errno", false, -100000, 0, 0},
        {"short OUT completion with status 0", false, 0, -1, 0},
    };
    for (const CraftedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh connection, since a crafted reply may end the one it arrives on.
        CraftedServer server;
        std::vector<std::uint8_t> buffer(kSize, 0);
        test::CTransferWaiter outcome;
        const int submitted = c.in ? server.device->SubmitBulkIn(1, buffer.data(), kSize, outcome.Done())
                                   : server.device->SubmitBulkOut(2, buffer.data(), kSize, outcome.Done());
        ASSERT_EQ(submitted, 0);
        const std::uint32_t seqnum = server.TakeSubmit();
        // Computed in signed 64 bits so that a negative delta works: 64 + 16 = 80 for the
        // oversized reply, 64 - 1 = 63 for the short one.
        const auto actual = static_cast<std::uint32_t>(std::int64_t(kSize) + c.actualDelta);
        server.Reply(seqnum + c.seqnumDelta, c.status, actual, c.in ? actual : 0);
        ASSERT_TRUE(outcome.Wait(10s));
        EXPECT_NE(outcome.error, 0);
        // Only the oversized reply reports data, cut from 80 to the 64 bytes the buffer holds. The
        // short OUT reports 0, not its claimed 63.
        EXPECT_EQ(outcome.length, c.actualDelta > 0 ? kSize : 0u) << "never more than the buffer";
    }
}

TEST(UsbIpReplies, WholeRepliesAndDeviceErrorsStayAsTheyAre)
{
    constexpr std::size_t kSize = 64;
    CraftedServer server;
    std::vector<std::uint8_t> buffer(kSize, 0);
    test::CTransferWaiter read;
    ASSERT_EQ(server.device->SubmitBulkIn(1, buffer.data(), kSize, read.Done()), 0);
    // A short IN transfer is a success, 20 of 64 bytes here, unlike a short OUT with status 0.
    // TakeSubmit has to run first, as it supplies the number to answer.
    server.Reply(server.TakeSubmit(), 0, 20, 20);
    ASSERT_TRUE(read.Wait(10s));
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.length, 20u);
    // Index 19 is the last byte received; the buffer started as zeros, so the fill value proves
    // the payload arrived.
    EXPECT_EQ(buffer[19], 0x5A);

    test::CTransferWaiter write;
    ASSERT_EQ(server.device->SubmitBulkOut(2, buffer.data(), kSize, write.Done()), 0);
    server.Reply(server.TakeSubmit(), 0, kSize, 0);
    ASSERT_TRUE(write.Wait(10s));
    EXPECT_EQ(write.error, 0);
    EXPECT_EQ(write.length, kSize);

    test::CTransferWaiter stalled;
    ASSERT_EQ(server.device->SubmitBulkOut(2, buffer.data(), kSize, stalled.Done()), 0);
    // The wire carries the negative errno and the callback gets it as a positive one. The same
    // connection has already served two transfers.
    server.Reply(server.TakeSubmit(), -EPIPE, 0, 0);
    ASSERT_TRUE(stalled.Wait(10s));
    EXPECT_EQ(stalled.error, EPIPE);
}

// Whatever packet could not be sent, a submit or an unlink, the connection is over: the transfers it took end
// with a device-gone result, and the next submit is refused at once rather than taken to fail later.
TEST(UsbIpReplies, OnceAPacketCannotBeSentTheNextSubmitIsRefused)
{
    constexpr std::size_t kSize = 64;
    for (const bool unlink : {false, true}) {
        SCOPED_TRACE(unlink ? "an unlink" : "a submit");
        std::vector<std::uint8_t> buffer(kSize, 0);
        test::CTransferWaiter taken, refused;  // outlive the device, whose receiver reports to them
        CraftedServer server(50ms);
        if (unlink) {
            ASSERT_EQ(server.device->SubmitBulkIn(1, buffer.data(), kSize, taken.Done()), 0);
            server.StopReading();
            server.device->CancelBulk(0x81);
        } else {
            server.StopReading();
            ASSERT_EQ(server.device->SubmitBulkOut(2, buffer.data(), kSize, taken.Done()), 0);
        }
        EXPECT_EQ(server.device->SubmitBulkOut(2, buffer.data(), kSize, refused.Done()), ENODEV);
        ASSERT_TRUE(taken.Wait(10s));
        EXPECT_EQ(taken.error, ENODEV);
    }
}

}  // namespace
