#pragma once
// An open device of the USB driver: bulk reads and writes on the first interface's bulk pipes, the
// interrupt pipe's records queued and signalled through a registered event, and the identification
// requests answered from the device's descriptors and control transfers.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/DeviceFile.h"
#include "platform/usb/UsbDescriptors.h"
#include "platform/usb/UsbTransport.h"

namespace platform::usb {

class CUsbDeviceFile : public CDeviceFile
{
public:
    // `held` is the node's open flag; it is cleared when this file closes.
    CUsbDeviceFile(std::unique_ptr<IUsbDevice> device, std::shared_ptr<std::atomic<bool>> held);
    ~CUsbDeviceFile() override;

    int Read(std::uint8_t* buffer, std::size_t size, CIoRecord& record) override;
    int Write(const std::uint8_t* data, std::size_t length, CIoRecord& record) override;
    int Control(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                std::size_t outputLength, std::size_t& returned) override;
    void CancelIo() override;
    void Abort() override;

    // Records kept at most; older ones are dropped when nobody reads them.
    static constexpr std::size_t kMaxQueuedRecords = 4096;

private:
    using Record = std::array<std::uint8_t, 16>;

    void ReadDescriptors();
    void OnInterruptRecord(int error, const std::uint8_t* data, std::size_t length);
    int RegisterEvent(const void* input, std::size_t inputLength);
    int UnregisterEvent(const void* input, std::size_t inputLength);
    int ReadInterrupt(void* output, std::size_t outputLength, std::size_t& returned);
    int ControlTransfer(const void* input, std::size_t inputLength, void* output, std::size_t outputLength,
                        std::size_t& returned);
    static int ReturnBytes(const void* value, std::size_t size, void* output, std::size_t outputLength,
                           std::size_t& returned);

    std::unique_ptr<IUsbDevice> m_device;
    std::shared_ptr<std::atomic<bool>> m_held;
    std::array<std::uint8_t, 18> m_deviceDescriptor{};
    bool m_haveDeviceDescriptor = false;
    InterfaceLayout m_layout;
    bool m_haveLayout = false;

    std::mutex m_interruptMutex;  // guards the queue and the registered event
    std::deque<Record> m_records;
    long long m_registeredHandle = -1;  // the handle value the caller registered
    int m_eventHandle = -1;             // our own copy of it
};

}  // namespace platform::usb
