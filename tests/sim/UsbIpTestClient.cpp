#include "tests/sim/UsbIpTestClient.h"

#include "platform/usb/SetupPacket.h"
#include "protocol/Crc16.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace simtest {

namespace {
// Sends or receives `size` bytes: `move(done)` moves some of what follows the first `done`; again after an
// interrupted call. False on failure or end of stream.
template <typename Move>
bool MoveAll(std::size_t size, Move move)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = move(done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Network byte order, high byte first. Bits above the low 16 are dropped, so Put32 can pass its
// value unmasked for the lower half.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, v >> 16);
    Put16(out, v);
}
std::uint32_t Get32(const std::uint8_t* p)
{
    // The bytes are widened to unsigned before the shift; as an int, a first byte of 0x80 or more
    // shifted by 24 would reach the sign bit.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t Get16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
}  // namespace

std::vector<std::uint8_t> MakeFrame(std::uint32_t protocol, std::uint32_t version, std::uint32_t msgId,
                                    const std::vector<std::uint8_t>& body)
{
    std::vector<std::uint8_t> frame;
    // The length field counts the whole frame: 16 bytes of header, the body and 2 of CRC. An empty
    // body gives 18.
    Put32(frame, static_cast<std::uint32_t>(18 + body.size()));
    Put32(frame, protocol);
    Put32(frame, version);
    Put32(frame, msgId);
    frame.insert(frame.end(), body.begin(), body.end());
    // The CRC covers everything before it, the length field included, so it has to be computed
    // last.
    Put16(frame, Crc16(frame.data(), static_cast<std::uint32_t>(frame.size()), 0xFFFF));
    return frame;
}

UsbIpTestClient::~UsbIpTestClient()
{
    Close();
}

bool UsbIpTestClient::Connect(std::uint16_t port)
{
    // Lets one object connect repeatedly without leaking its old socket.
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // Five seconds for each receive or send, so a server that stays silent fails the test instead
    // of hanging it.
    timeval timeout{5, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    return true;
}

void UsbIpTestClient::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // The -1 makes a second Close, such as the destructor's, do nothing.
    m_fd = -1;
    m_inUrbs.clear();
}

bool UsbIpTestClient::SendRaw(const std::vector<std::uint8_t>& bytes)
{
    return MoveAll(bytes.size(), [&](std::size_t sent) {
        return ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    });
}

bool UsbIpTestClient::ReadExact(std::size_t count, std::vector<std::uint8_t>& out)
{
    out.resize(count);
    return MoveAll(count, [&](std::size_t got) { return ::recv(m_fd, out.data() + got, count - got, 0); });
}

bool UsbIpTestClient::ClosedByServer()
{
    std::uint8_t byte = 0;
    for (;;) {
        const ssize_t n = ::recv(m_fd, &byte, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return true;
        // A reset counts as closed, since TCP may report one when the server closes with input
        // still unread. A timeout gives false.
        if (n < 0)
            return errno == ECONNRESET;
        // Unexpected data: keep reading until the end, which must still come.
    }
}

std::optional<std::vector<UsbIpTestClient::Device>> UsbIpTestClient::DevList()
{
    std::vector<std::uint8_t> request;
    Put16(request, 0x0111);
    Put16(request, 0x8005);
    Put32(request, 0);
    std::vector<std::uint8_t> head;
    // The 8-byte header and the device count.
    if (!SendRaw(request) || !ReadExact(12, head))
        return std::nullopt;
    if (Get16(head.data()) != 0x0111 || Get16(head.data() + 2) != 0x0005 || Get32(head.data() + 4) != 0)
        return std::nullopt;
    std::vector<Device> devices(Get32(head.data() + 8));
    for (auto& d : devices) {
        std::vector<std::uint8_t> record;
        if (!ReadExact(312, record))
            return std::nullopt;
        // The bus id field is 32 bytes wide, and strnlen stops there if no zero byte ends it.
        d.busId = std::string(reinterpret_cast<const char*>(record.data() + 256),
                              strnlen(reinterpret_cast<const char*>(record.data() + 256), 32));
        d.busnum = Get32(record.data() + 288);
        d.devnum = Get32(record.data() + 292);
        d.speed = Get32(record.data() + 296);
        d.vendorId = Get16(record.data() + 300);
        d.productId = Get16(record.data() + 302);
        d.numInterfaces = record[311];
        // Four bytes per interface follow each record. They must be read even if not wanted, or
        // the next device would start at the wrong place.
        for (int i = 0; i < d.numInterfaces; ++i) {
            std::vector<std::uint8_t> interface;
            if (!ReadExact(4, interface))
                return std::nullopt;
            d.interfaceClasses.push_back(interface[0]);
        }
    }
    return devices;
}

std::optional<std::uint32_t> UsbIpTestClient::Import(const std::string& busId, Device* device)
{
    std::vector<std::uint8_t> request;
    Put16(request, 0x0111);
    Put16(request, 0x8003);
    Put32(request, 0);
    // The field has a fixed width: shorter ids are padded with zeros and longer ones cut at 32
    // bytes.
    for (std::size_t i = 0; i < 32; ++i)
        request.push_back(i < busId.size() ? static_cast<std::uint8_t>(busId[i]) : 0);
    std::vector<std::uint8_t> head;
    if (!SendRaw(request) || !ReadExact(8, head))
        return std::nullopt;
    const std::uint32_t status = Get32(head.data() + 4);
    // A refusal ends after the header, so waiting for a device record here would fail.
    if (status != 0)
        return status;
    std::vector<std::uint8_t> record;
    if (!ReadExact(312, record))
        return std::nullopt;
    Device d;
    d.busId = std::string(reinterpret_cast<const char*>(record.data() + 256));
    d.busnum = Get32(record.data() + 288);
    d.devnum = Get32(record.data() + 292);
    d.vendorId = Get16(record.data() + 300);
    d.productId = Get16(record.data() + 302);
    // Bus 1 and device 2, for example, give 0x00010002.
    m_devid = (d.busnum << 16) | d.devnum;
    if (device != nullptr)
        *device = d;
    return status;
}

std::uint32_t UsbIpTestClient::Submit(std::uint32_t ep, bool in, std::uint32_t length,
                                      std::array<std::uint8_t, 8> setup, const std::vector<std::uint8_t>& out,
                                      std::uint32_t numberOfPackets)
{
    const std::uint32_t seq = m_nextSeq++;
    std::vector<std::uint8_t> packet;
    Put32(packet, 1);
    Put32(packet, seq);
    Put32(packet, m_devid);
    Put32(packet, in ? 1 : 0);
    Put32(packet, ep);
    Put32(packet, 0);
    Put32(packet, length);
    Put32(packet, 0);
    Put32(packet, numberOfPackets);
    Put32(packet, 0);
    packet.insert(packet.end(), setup.begin(), setup.end());
    if (!in)
        packet.insert(packet.end(), out.begin(), out.end());
    // Recorded under the sequence number that the reply will carry, for Read to look up.
    m_inUrbs[seq] = in;
    // The result of the send is not returned; a broken connection shows up in the next Read.
    SendRaw(packet);
    return seq;
}

std::uint32_t UsbIpTestClient::ControlIn(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                         std::uint16_t index, std::uint16_t length)
{
    const auto setup = platform::usb::SetupPacket{requestType, request, value, index, length}.ToBytes();
    return Submit(0, true, length, setup);
}

std::uint32_t UsbIpTestClient::Unlink(std::uint32_t seqnum)
{
    const std::uint32_t seq = m_nextSeq++;
    std::vector<std::uint8_t> packet;
    Put32(packet, 2);
    Put32(packet, seq);
    Put32(packet, m_devid);
    Put32(packet, 0);
    Put32(packet, 0);
    // The sixth word names the URB to cancel, while `seq` above numbers the unlink request itself.
    Put32(packet, seqnum);
    // Unlink requests are as long as any other URB header, so the 24 bytes written so far are
    // filled up with zeros to 48.
    packet.resize(48, 0);
    SendRaw(packet);
    return seq;
}

std::optional<UsbIpTestClient::Ret> UsbIpTestClient::Read()
{
    std::vector<std::uint8_t> head;
    if (!ReadExact(48, head))
        return std::nullopt;
    Ret ret;
    ret.command = Get32(head.data());
    ret.seqnum = Get32(head.data() + 4);
    // The status is a negative errno sent as an unsigned word: 0xFFFFFFE0 becomes -32.
    ret.status = static_cast<std::int32_t>(Get32(head.data() + 20));
    ret.actual = Get32(head.data() + 24);
    // Only a RET_SUBMIT (3) for an IN URB carries data. An OUT reply has a non-zero actual length
    // too, but reading that many bytes would swallow the next header.
    if (ret.command == 3 && m_inUrbs[ret.seqnum] && ret.actual > 0 && !ReadExact(ret.actual, ret.data))
        return std::nullopt;
    return ret;
}

}  // namespace simtest
