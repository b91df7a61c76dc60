#pragma once
// One imported USB/IP device: the URB traffic of one TCP connection. Transfers are submitted from any
// thread; a receiver thread matches the replies by sequence number and runs the completions.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/usb/UsbIpWire.h"
#include "platform/usb/UsbTransport.h"

namespace platform::usb {

class CUsbIpDevice : public IUsbDevice
{
public:
    // Takes over a connected socket whose import has succeeded. A packet that cannot be sent within
    // `sendTimeout` (the server stopped reading) ends the connection: the transfers taken end with ENODEV,
    // and every later submit is refused with ENODEV.
    CUsbIpDevice(int fd, std::uint32_t devid,
                 std::chrono::milliseconds sendTimeout = std::chrono::seconds(2));
    ~CUsbIpDevice() override;

    int Control(const SetupPacket& setup, std::uint8_t* data, std::size_t& transferred,
                unsigned timeoutMs) override;
    int SubmitBulkIn(std::uint8_t endpoint, std::uint8_t* buffer, std::size_t size,
                     TransferDone done) override;
    int SubmitBulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length,
                      TransferDone done) override;
    int StartInterrupt(std::uint8_t endpoint, std::size_t recordSize, InterruptRecord record) override;
    void CancelBulk(std::uint8_t endpoint) override;
    void Close() override;
    void Abort() override;

private:
    struct Urb
    {
        std::uint32_t seqnum = 0;
        std::uint8_t endpoint = 0;  // with direction bit; 0 for control
        bool in = false;
        std::uint8_t* buffer = nullptr;
        std::size_t size = 0;
        TransferDone done;
        bool unlinked = false;
    };

    int Submit(std::uint8_t endpoint, bool in, const std::uint8_t* setup, std::uint8_t* buffer,
               std::size_t size, TransferDone done);
    bool Send(const std::vector<std::uint8_t>& packet);
    bool SendSubmit(const usbip::Submit& submit);
    bool TakePending(std::uint32_t seqnum, Urb& urb);  // under mutex_
    void Receive();
    bool ReceiveSubmitReply(std::uint32_t seqnum, std::int32_t status, std::uint32_t actualLength);
    void ReceiveUnlinkReply(std::uint32_t seqnum, std::int32_t status);
    void FailAll(int error);
    void SubmitInterrupt();
    void OnInterruptDone(int error, std::size_t length);
    void EndConnection();  // a packet could not be sent: the connection is broken, nothing more goes on it
    void Shutdown();

    int fd_;
    std::uint32_t devid_;
    std::chrono::milliseconds sendTimeout_;
    std::thread receiver_;

    std::mutex sendMutex_;                  // one packet at a time on the wire
    std::vector<std::uint8_t> sendBuffer_;  // under sendMutex_; reused, so that a submit allocates nothing
    std::mutex mutex_;                      // the fields below
    std::condition_variable changed_;
    // The outstanding URBs: a handful (one bulk IN, one bulk OUT, the interrupt IN, a control transfer),
    // kept in reserved space so that submitting and completing allocate nothing.
    std::vector<Urb> pending_;
    std::map<std::uint32_t, std::uint32_t> unlinks_;  // unlink seqnum -> the submit it cancels
    std::uint32_t nextSeqnum_ = 1;
    bool ended_ = false;  // the connection is down; nothing more is submitted
    bool closing_ = false;

    std::uint8_t interruptEndpoint_ = 0;
    std::vector<std::uint8_t> interruptBuffer_;
    InterruptRecord interruptRecord_;
};

}  // namespace platform::usb
