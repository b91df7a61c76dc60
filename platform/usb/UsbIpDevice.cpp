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
    : fd_(fd), devid_(devid), sendTimeout_(sendTimeout)
{
    pending_.reserve(kReservedUrbs);
    receiver_ = std::thread([this] { Receive(); });
}

CUsbIpDevice::~CUsbIpDevice()
{
    Close();
}

bool CUsbIpDevice::Send(const std::vector<std::uint8_t>& packet)
{
    std::lock_guard lock(sendMutex_);
    return SendAll(fd_, packet.data(), packet.size(), DeadlineIn(sendTimeout_));
}

bool CUsbIpDevice::SendSubmit(const usbip::Submit& submit)
{
    std::lock_guard lock(sendMutex_);
    SubmitPacket(submit, sendBuffer_);
    return SendAll(fd_, sendBuffer_.data(), sendBuffer_.size(), DeadlineIn(sendTimeout_));
}

bool CUsbIpDevice::TakePending(std::uint32_t seqnum, Urb& urb)
{
    auto it =
        std::find_if(pending_.begin(), pending_.end(), [seqnum](const Urb& u) { return u.seqnum == seqnum; });
    if (it == pending_.end())
        return false;
    urb = std::move(*it);
    pending_.erase(it);  // keeps submission order, which FailAll reports in
    return true;
}

int CUsbIpDevice::Submit(std::uint8_t endpoint, bool in, const std::uint8_t* setup, std::uint8_t* buffer,
                         std::size_t size, TransferDone done)
{
    if (size > 0x7FFFFFFF)
        return EINVAL;
    usbip::Submit packet;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || closing_)
            return ENODEV;
        packet.seqnum = nextSeqnum_++;
        pending_.push_back(Urb{packet.seqnum, endpoint, in, buffer, size, std::move(done), false});
    }
    packet.devid = devid_;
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
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    vlog::Log(vlog::Level::Warn, "USB/IP: a packet to device {:#x} could not be sent; its connection ends",
              devid_);
    // The receiver sees the connection end and fails every pending transfer.
    ShutdownSocket(fd_);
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
            ShutdownSocket(fd_);  // the server ignores us; the receiver fails everything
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
        std::lock_guard lock(mutex_);
        if (interruptRecord_)
            return EBUSY;
        interruptEndpoint_ = endpoint | 0x80;
        interruptBuffer_.assign(recordSize, 0);
        interruptRecord_ = std::move(record);
    }
    SubmitInterrupt();
    return 0;
}

void CUsbIpDevice::SubmitInterrupt()
{
    const int error =
        Submit(interruptEndpoint_, true, nullptr, interruptBuffer_.data(), interruptBuffer_.size(),
               [this](int e, std::size_t n) { OnInterruptDone(e, n); });
    if (error != 0)
        interruptRecord_(error, nullptr, 0);
}

void CUsbIpDevice::OnInterruptDone(int error, std::size_t length)
{
    // Runs on the receiver thread; the record buffer is ours until the next submit.
    if (error != 0) {
        interruptRecord_(error, nullptr, 0);
        return;
    }
    if (length > 0)
        interruptRecord_(0, interruptBuffer_.data(), length);
    SubmitInterrupt();
}

void CUsbIpDevice::CancelBulk(std::uint8_t endpoint)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> unlinks;  // (unlink seqnum, target)
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return;
        for (auto& urb : pending_) {
            if (urb.endpoint != endpoint || urb.unlinked)
                continue;
            urb.unlinked = true;
            const std::uint32_t unlink = nextSeqnum_++;
            unlinks_[unlink] = urb.seqnum;
            unlinks.emplace_back(unlink, urb.seqnum);
        }
    }
    for (const auto& [unlink, target] : unlinks) {
        if (!Send(UnlinkPacket(unlink, devid_, target))) {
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
        if (!RecvAll(fd_, header, sizeof header))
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
        std::lock_guard lock(mutex_);
        ended_ = true;
        closing = closing_;
    }
    // A connection given up on is not read again; the server sees it end.
    if (ending == EPROTO)
        ShutdownSocket(fd_);
    vlog::Log(closing ? vlog::Level::Debug : vlog::Level::Warn, "USB/IP: connection of device {:#x} {}",
              devid_, closing ? "closed" : "lost");
    FailAll(closing ? ECANCELED : ending);
}

bool CUsbIpDevice::ReceiveSubmitReply(std::uint32_t seqnum, std::int32_t status, std::uint32_t actualLength)
{
    Urb urb;
    {
        std::lock_guard lock(mutex_);
        if (!TakePending(seqnum, urb))
            return false;  // a reply to nothing outstanding: the server cannot be followed any further
    }
    std::size_t length = actualLength;
    int error = ReplyError(status);
    if (urb.in && actualLength > 0) {
        // Data follow for IN transfers; never more than the buffer takes.
        const std::size_t fits = std::min<std::size_t>(actualLength, urb.size);
        if (fits > 0 && !RecvAll(fd_, urb.buffer, fits)) {
            urb.done(ENODEV, 0);
            return false;
        }
        if (actualLength > fits) {
            if (!Skip(fd_, actualLength - fits)) {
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
        std::lock_guard lock(mutex_);
        auto link = unlinks_.find(seqnum);
        if (link == unlinks_.end())
            return;
        const std::uint32_t target = link->second;
        unlinks_.erase(link);
        if (status == 0 || !TakePending(target, urb))
            return;  // its RET_SUBMIT came first
    }
    urb.done(ECANCELED, 0);
}

void CUsbIpDevice::FailAll(int error)
{
    std::vector<Urb> failed;
    {
        std::lock_guard lock(mutex_);
        failed.swap(pending_);
        unlinks_.clear();
    }
    for (auto& urb : failed)
        urb.done(error, 0);
}

void CUsbIpDevice::Close()
{
    {
        std::lock_guard lock(mutex_);
        if (closing_ && !receiver_.joinable())
            return;
        closing_ = true;
    }
    Shutdown();
}

void CUsbIpDevice::Abort()
{
    // The receiver sees the connection end and fails every pending transfer, a waiting Control among them.
    ShutdownSocket(fd_);
}

void CUsbIpDevice::Shutdown()
{
    ShutdownSocket(fd_);
    if (receiver_.joinable())
        receiver_.join();
    if (fd_ >= 0) {
        CloseSocket(fd_);
        fd_ = -1;
    }
}

}  // namespace platform::usb
