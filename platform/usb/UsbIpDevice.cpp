#include "platform/usb/UsbIpDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "log/Log.h"
#include "platform/usb/UsbIpSocket.h"
#include "platform/usb/UsbIpWire.h"

namespace platform::usb {

using namespace usbip;

namespace {

constexpr auto kUnlinkGrace = std::chrono::seconds(2);
constexpr std::size_t kReservedUrbs = 8;  // more than the driver ever has outstanding on one device

// The errno of a RET_SUBMIT status: 0, or a negative errno. A positive status or one beyond any errno
// (INT_MIN among them) is not something a device says: a protocol error.
int ReplyError(std::int32_t status)
{
    constexpr std::int32_t kLargestErrno = 4095;
    if (status == 0)
        return 0;
    if (status > 0 || status < -kLargestErrno)
        return EPROTO;
    return -status;
}

}  // namespace

CUsbIpDevice::CUsbIpDevice(int fd, std::uint32_t devid, std::chrono::milliseconds sendTimeout)
    : m_fd(fd), m_devid(devid), m_sendTimeout(sendTimeout)
{
    m_pending.reserve(kReservedUrbs);
    m_receiver = std::thread([this] { Receive(); });
}

CUsbIpDevice::~CUsbIpDevice()
{
    Close();
}

bool CUsbIpDevice::Send(const std::vector<std::uint8_t>& packet)
{
    std::lock_guard lock(m_sendMutex);
    return SendAll(m_fd, packet.data(), packet.size(), DeadlineIn(m_sendTimeout));
}

bool CUsbIpDevice::SendSubmit(const usbip::Submit& submit)
{
    std::lock_guard lock(m_sendMutex);
    SubmitPacket(submit, m_sendBuffer);
    return SendAll(m_fd, m_sendBuffer.data(), m_sendBuffer.size(), DeadlineIn(m_sendTimeout));
}

bool CUsbIpDevice::TakePending(std::uint32_t seqnum, Urb& urb)
{
    auto it = std::find_if(m_pending.begin(), m_pending.end(),
                           [seqnum](const Urb& u) { return u.seqnum == seqnum; });
    if (it == m_pending.end())
        return false;
    urb = std::move(*it);
    m_pending.erase(it);  // keeps submission order, which FailAll reports in
    return true;
}

int CUsbIpDevice::Submit(std::uint8_t endpoint, bool in, const std::uint8_t* setup, std::uint8_t* buffer,
                         std::size_t size, TransferDone done)
{
    if (size > 0x7FFFFFFF)
        return EINVAL;
    usbip::Submit packet;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended || m_closing)
            return ENODEV;
        packet.seqnum = m_nextSeqnum++;
        m_pending.push_back(Urb{packet.seqnum, endpoint, in, buffer, size, std::move(done), false});
    }
    packet.devid = m_devid;
    packet.in = in;
    packet.endpoint = endpoint & 0x0F;
    packet.length = static_cast<std::uint32_t>(size);
    packet.data = buffer;
    if (setup)
        std::memcpy(packet.setup, setup, 8);
    if (!SendSubmit(packet)) {
        // This transfer is taken: the receiver fails it with everything else pending. Later ones are refused.
        EndConnection();
    }
    return 0;
}

void CUsbIpDevice::EndConnection()
{
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    vlog::Log(vlog::Level::Warn, "USB/IP: a packet to device {:#x} could not be sent; its connection ends",
              m_devid);
    // The receiver sees the connection end and fails every pending transfer.
    ShutdownSocket(m_fd);
}

int CUsbIpDevice::Control(const SetupPacket& setup, std::uint8_t* data, std::size_t& transferred,
                          unsigned timeoutMs)
{
    const std::array<std::uint8_t, SetupPacket::kSize> raw = setup.ToBytes();
    struct Outcome
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        int error = 0;
        std::size_t length = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    const int error =
        Submit(0, setup.IsIn(), raw.data(), data, setup.length, [outcome](int e, std::size_t n) {
            std::lock_guard lock(outcome->mutex);
            outcome->done = true;
            outcome->error = e;
            outcome->length = n;
            outcome->ended.notify_all();
        });
    transferred = 0;
    if (error != 0)
        return error;
    std::unique_lock lock(outcome->mutex);
    if (!outcome->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return outcome->done; })) {
        lock.unlock();
        CancelBulk(0);  // control is endpoint 0; its transfers are cancelled the same way
        lock.lock();
        if (!outcome->ended.wait_for(lock, kUnlinkGrace, [&] { return outcome->done; })) {
            lock.unlock();
            ShutdownSocket(m_fd);  // the server ignores us; the receiver fails everything
            lock.lock();
            outcome->ended.wait(lock, [&] { return outcome->done; });
        }
        return ETIMEDOUT;
    }
    transferred = outcome->length;
    return outcome->error;
}

int CUsbIpDevice::SubmitBulkIn(std::uint8_t endpoint, std::uint8_t* buffer, std::size_t size,
                               TransferDone done)
{
    return Submit(endpoint | 0x80, true, nullptr, buffer, size, std::move(done));
}

int CUsbIpDevice::SubmitBulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length,
                                TransferDone done)
{
    // The buffer is only read for OUT transfers.
    return Submit(endpoint & 0x7F, false, nullptr, const_cast<std::uint8_t*>(data), length, std::move(done));
}

int CUsbIpDevice::StartInterrupt(std::uint8_t endpoint, std::size_t recordSize, InterruptRecord record)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_interruptRecord)
            return EBUSY;
        m_interruptEndpoint = endpoint | 0x80;
        m_interruptBuffer.assign(recordSize, 0);
        m_interruptRecord = std::move(record);
    }
    SubmitInterrupt();
    return 0;
}

void CUsbIpDevice::SubmitInterrupt()
{
    const int error =
        Submit(m_interruptEndpoint, true, nullptr, m_interruptBuffer.data(), m_interruptBuffer.size(),
               [this](int e, std::size_t n) { OnInterruptDone(e, n); });
    if (error != 0)
        m_interruptRecord(error, nullptr, 0);
}

void CUsbIpDevice::OnInterruptDone(int error, std::size_t length)
{
    // Runs on the receiver thread; the record buffer is ours until the next submit.
    if (error != 0) {
        m_interruptRecord(error, nullptr, 0);
        return;
    }
    if (length > 0)
        m_interruptRecord(0, m_interruptBuffer.data(), length);
    SubmitInterrupt();
}

void CUsbIpDevice::CancelBulk(std::uint8_t endpoint)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> unlinks;  // (unlink seqnum, target)
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        for (auto& urb : m_pending) {
            if (urb.endpoint != endpoint || urb.unlinked)
                continue;
            urb.unlinked = true;
            const std::uint32_t unlink = m_nextSeqnum++;
            m_unlinks[unlink] = urb.seqnum;
            unlinks.emplace_back(unlink, urb.seqnum);
        }
    }
    for (const auto& [unlink, target] : unlinks) {
        if (!Send(UnlinkPacket(unlink, m_devid, target))) {
            EndConnection();
            return;
        }
    }
}

void CUsbIpDevice::Receive()
{
    std::uint8_t header[kUrbHeaderSize];
    int ending = ENODEV;  // the connection went: so did the device
    for (;;) {
        if (!RecvAll(m_fd, header, sizeof header))
            break;
        const Reply reply = ParseReply(header);
        if (reply.command == kRetSubmit) {
            if (!ReceiveSubmitReply(reply.seqnum, reply.status, reply.actualLength)) {
                ending = EPROTO;
                break;
            }
        } else if (reply.command == kRetUnlink) {
            ReceiveUnlinkReply(reply.seqnum, reply.status);
        } else {
            ending = EPROTO;
            break;  // not USB/IP any more: give up on the connection
        }
    }
    bool closing = false;
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        closing = m_closing;
    }
    // A connection given up on is not read again; the server sees it end.
    if (ending == EPROTO)
        ShutdownSocket(m_fd);
    vlog::Log(closing ? vlog::Level::Debug : vlog::Level::Warn, "USB/IP: connection of device {:#x} {}",
              m_devid, closing ? "closed" : "lost");
    FailAll(closing ? ECANCELED : ending);
}

bool CUsbIpDevice::ReceiveSubmitReply(std::uint32_t seqnum, std::int32_t status, std::uint32_t actualLength)
{
    Urb urb;
    {
        std::lock_guard lock(m_mutex);
        if (!TakePending(seqnum, urb))
            return false;  // a reply to nothing outstanding: the server cannot be followed any further
    }
    std::size_t length = actualLength;
    int error = ReplyError(status);
    if (urb.in && actualLength > 0) {
        // Data follow for IN transfers; never more than the buffer takes.
        const std::size_t fits = std::min<std::size_t>(actualLength, urb.size);
        if (fits > 0 && !RecvAll(m_fd, urb.buffer, fits)) {
            urb.done(ENODEV, 0);
            return false;
        }
        if (actualLength > fits) {
            if (!Skip(m_fd, actualLength - fits)) {
                urb.done(ENODEV, 0);
                return false;
            }
            length = fits;
            if (error == 0)
                error = EOVERFLOW;
        }
    }
    // An OUT transfer that took fewer bytes than were sent did not write the whole block.
    if (!urb.in && error == 0 && actualLength != urb.size)
        error = EIO;
    if (!urb.in)
        length = std::min<std::size_t>(length, urb.size);
    if (error == ECONNRESET || error == ENOENT)
        error = ECANCELED;
    urb.done(error, error == 0 || error == EOVERFLOW ? length : 0);
    return true;
}

void CUsbIpDevice::ReceiveUnlinkReply(std::uint32_t seqnum, std::int32_t status)
{
    Urb urb;
    {
        std::lock_guard lock(m_mutex);
        auto link = m_unlinks.find(seqnum);
        if (link == m_unlinks.end())
            return;
        const std::uint32_t target = link->second;
        m_unlinks.erase(link);
        if (status == 0 || !TakePending(target, urb))
            return;  // its RET_SUBMIT came first
    }
    urb.done(ECANCELED, 0);
}

void CUsbIpDevice::FailAll(int error)
{
    std::vector<Urb> failed;
    {
        std::lock_guard lock(m_mutex);
        failed.swap(m_pending);
        m_unlinks.clear();
    }
    for (auto& urb : failed)
        urb.done(error, 0);
}

void CUsbIpDevice::Close()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closing && !m_receiver.joinable())
            return;
        m_closing = true;
    }
    Shutdown();
}

void CUsbIpDevice::Abort()
{
    // The receiver sees the connection end and fails every pending transfer, a waiting Control among them.
    ShutdownSocket(m_fd);
}

void CUsbIpDevice::Shutdown()
{
    ShutdownSocket(m_fd);
    if (m_receiver.joinable())
        m_receiver.join();
    if (m_fd >= 0) {
        CloseSocket(m_fd);
        m_fd = -1;
    }
}

}  // namespace platform::usb
