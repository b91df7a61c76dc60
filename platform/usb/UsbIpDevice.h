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
    bool TakePending(std::uint32_t seqnum, Urb& urb);  // under m_mutex
    void Receive();
    bool ReceiveSubmitReply(std::uint32_t seqnum, std::int32_t status, std::uint32_t actualLength);
    void ReceiveUnlinkReply(std::uint32_t seqnum, std::int32_t status);
    void FailAll(int error);
    void SubmitInterrupt();
    void OnInterruptDone(int error, std::size_t length);
    void EndConnection();  // a packet could not be sent: the connection is broken, nothing more goes on it
    void Shutdown();

    int m_fd;
    std::uint32_t m_devid;
    std::chrono::milliseconds m_sendTimeout;
    std::thread m_receiver;

    std::mutex m_sendMutex;                  // one packet at a time on the wire
    std::vector<std::uint8_t> m_sendBuffer;  // under m_sendMutex; reused, so that a submit allocates nothing
    std::mutex m_mutex;                      // the fields below
    std::condition_variable m_changed;
    // The outstanding URBs: a handful (one bulk IN, one bulk OUT, the interrupt IN, a control transfer),
    // kept in reserved space so that submitting and completing allocate nothing.
    std::vector<Urb> m_pending;
    std::map<std::uint32_t, std::uint32_t> m_unlinks;  // unlink seqnum -> the submit it cancels
    std::uint32_t m_nextSeqnum = 1;
    bool m_ended = false;  // the connection is down; nothing more is submitted
    bool m_closing = false;

    std::uint8_t m_interruptEndpoint = 0;
    std::vector<std::uint8_t> m_interruptBuffer;
    InterruptRecord m_interruptRecord;
};

}  // namespace platform::usb
