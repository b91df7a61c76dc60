#pragma once
// The tool's end of the link for tests of a USB transport: a frame-layer port over an opened
// IUsbDevice. One 49,152-byte bulk IN transfer is always outstanding; every completed read is one received
// frame, queued until the test calls Receive, which dispatches it on the test's thread. Sends write one
// bulk OUT transfer and wait for it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/UsbTransport.h"
#include "port/PortUSBBase.h"

namespace test {

class CDeviceLink : public Tavik::Port::CPortUSBBase
{
public:
    static constexpr std::size_t kReadSize = 49152;
    static constexpr std::uint8_t kBulkIn = 0x81;
    static constexpr std::uint8_t kBulkOut = 0x02;

    explicit CDeviceLink(platform::usb::IUsbDevice& device);
    ~CDeviceLink() override;  // cancels the read and waits for it

    // Dispatches the next received frame to its protocol; false when none came within `limitMs`.
    bool Receive(unsigned limitMs = 5000);
    // The error that ended reading (ENODEV after an unplug, ECANCELED), 0 while it goes on.
    int ReadError();
    // Waits until reading has ended; false when it still runs after `limitMs`.
    bool WaitForReadEnd(unsigned limitMs = 5000);
    // The result of the last send: 0 or the errno of its transfer.
    int LastSendError() const { return m_lastSendError; }
    std::size_t FramesSent() const { return m_framesSent; }

    void SendSync(Tavik::Port::CProtocolBase* protocol, CBitStream& stream) override;
    int32_t SendAsync(Tavik::Port::CProtocolBase* protocol, CBitStream& stream) override;
    int32_t GetMaxFrameSize() const override { return static_cast<int32_t>(kReadSize); }
    std::string GetPortErrorText(const Tavik::Port::PortError*) const override { return "device link error"; }

    // Writes raw bytes as one bulk OUT transfer and waits for it; returns 0 or errno.
    int Write(const std::uint8_t* data, std::size_t length);

private:
    void SubmitRead();
    void OnRead(int error, std::size_t length);

    platform::usb::IUsbDevice& m_device;
    std::vector<std::uint8_t> m_readBuffer;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<std::uint8_t>> m_frames;
    bool m_reading = false;
    int m_readError = 0;

    int m_lastSendError = 0;
    std::size_t m_framesSent = 0;
    int32_t m_nextWriteId = 1;
};

}  // namespace test
