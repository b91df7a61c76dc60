#pragma once
// A USB device opened through libusb: its vendor-specific interface claimed (a bound kernel driver detached
// for as long as we hold it), control transfers on endpoint 0, asynchronous bulk and interrupt transfers
// whose completions run on the context's event thread.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <libusb.h>

#include "platform/usb/LibUsbContext.h"
#include "platform/usb/UsbTransport.h"

namespace platform::usb {

class CLibUsbDevice : public IUsbDevice
{
public:
    // Opens the device and claims its interface. Returns 0 or EACCES (not permitted), EBUSY (held by
    // another program), ENODEV (gone), EIO.
    static int Open(std::shared_ptr<CLibUsbContext> context, libusb_device* device,
                    std::unique_ptr<IUsbDevice>& opened);

    ~CLibUsbDevice() override;
    CLibUsbDevice(const CLibUsbDevice&) = delete;
    CLibUsbDevice& operator=(const CLibUsbDevice&) = delete;

    int Control(const SetupPacket& setup, uint8_t* data, std::size_t& transferred,
                unsigned timeoutMs) override;
    int SubmitBulkIn(uint8_t endpoint, uint8_t* buffer, std::size_t size, TransferDone done) override;
    int SubmitBulkOut(uint8_t endpoint, const uint8_t* data, std::size_t length, TransferDone done) override;
    int StartInterrupt(uint8_t endpoint, std::size_t recordSize, InterruptRecord record) override;
    void CancelBulk(uint8_t endpoint) override;
    void Close() override;

    // The interface this device claimed (the first vendor-specific one).
    int InterfaceNumber() const { return m_interface; }

private:
    struct Bulk;

    CLibUsbDevice(std::shared_ptr<CLibUsbContext> context, libusb_device_handle* handle, int interfaceNumber,
                  std::map<uint8_t, uint16_t> packetSizes);

    int SubmitBulk(uint8_t endpoint, uint8_t* buffer, std::size_t length, uint8_t flags, TransferDone done);
    static void LIBUSB_CALL OnBulkDone(libusb_transfer* transfer);
    static void LIBUSB_CALL OnInterruptDone(libusb_transfer* transfer);
    void EndInterrupt(int error);

    std::shared_ptr<CLibUsbContext> m_context;
    libusb_device_handle* m_handle;
    const int m_interface;
    const std::map<uint8_t, uint16_t> m_packetSizes;  // wMaxPacketSize of the interface's endpoints

    // Guards everything below. Submissions and cancellations happen under it, so Close never misses a
    // transfer that a completion resubmits.
    std::mutex m_mutex;
    std::condition_variable m_idle;
    bool m_closing = false;
    bool m_closed = false;
    std::set<libusb_transfer*> m_bulk;  // outstanding bulk transfers
    libusb_transfer* m_interrupt = nullptr;
    bool m_interruptActive = false;
    InterruptRecord m_record;
    std::unique_ptr<uint8_t[]> m_interruptBuffer;
};

}  // namespace platform::usb
