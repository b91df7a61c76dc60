#include "platform/usb/LibUsbDevice.h"

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/usb/LibUsbError.h"

namespace platform::usb {

namespace {

constexpr uint8_t kVendorSpecificClass = 0xFF;

// The interface to claim: the first vendor-specific one, else the first. -1 when there is none.
int ChooseInterface(const libusb_config_descriptor& config, std::map<uint8_t, uint16_t>& packetSizes)
{
    const libusb_interface_descriptor* chosen = nullptr;
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& candidate = config.interface[i];
        if (candidate.num_altsetting < 1)
            continue;
        const libusb_interface_descriptor& setting = candidate.altsetting[0];
        // The first interface that has a setting is the fallback; the search goes on, since a
        // later vendor-specific one takes its place.
        if (!chosen)
            chosen = &setting;
        if (setting.bInterfaceClass == kVendorSpecificClass) {
            chosen = &setting;
            break;
        }
    }
    if (!chosen)
        return -1;
    // The key is the full endpoint address with its direction bit, so 0x01 and 0x81 stay separate
    // entries. The mask keeps the size in the low 11 bits, because high-speed endpoints use the
    // bits above for extra transactions per microframe.
    for (int e = 0; e < chosen->bNumEndpoints; ++e)
        packetSizes[chosen->endpoint[e].bEndpointAddress] = chosen->endpoint[e].wMaxPacketSize & 0x7FF;
    return chosen->bInterfaceNumber;
}

}  // namespace

// The context of one bulk transfer, in the transfer's user data.
struct CLibUsbDevice::Bulk
{
    CLibUsbDevice* owner;
    TransferDone done;
};

int CLibUsbDevice::Open(std::shared_ptr<CLibUsbContext> context, libusb_device* device,
                        std::unique_ptr<IUsbDevice>& opened)
{
    libusb_device_handle* handle = nullptr;
    int r = libusb_open(device, &handle);
    if (r != 0)
        return ErrnoOfFailedCall("libusb_open", r);

    libusb_config_descriptor* config = nullptr;
    r = libusb_get_active_config_descriptor(device, &config);
    if (r != 0) {
        libusb_close(handle);
        return ErrnoOfFailedCall("libusb_get_active_config_descriptor", r);
    }
    std::map<uint8_t, uint16_t> packetSizes;
    const int interfaceNumber = ChooseInterface(*config, packetSizes);
    // ChooseInterface has copied out all that is needed; its pointers into the descriptor are gone
    // by now.
    libusb_free_config_descriptor(config);
    if (interfaceNumber < 0) {
        libusb_close(handle);
        return EIO;
    }

    // A kernel driver bound to the interface is detached on claim and bound again on release.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    r = libusb_claim_interface(handle, interfaceNumber);
    if (r != 0) {
        libusb_close(handle);
        return ErrnoOfFailedCall("libusb_claim_interface", r);
    }
    // From here the new object owns the handle and the claim. Every earlier failure closes the
    // handle itself and leaves the output pointer untouched.
    opened.reset(new CLibUsbDevice(std::move(context), handle, interfaceNumber, std::move(packetSizes)));
    return 0;
}

CLibUsbDevice::CLibUsbDevice(std::shared_ptr<CLibUsbContext> context, libusb_device_handle* handle,
                             int interfaceNumber, std::map<uint8_t, uint16_t> packetSizes)
    : m_context(std::move(context)),
      m_handle(handle),
      m_interface(interfaceNumber),
      m_packetSizes(std::move(packetSizes))
{
}

CLibUsbDevice::~CLibUsbDevice()
{
    Close();
}

int CLibUsbDevice::Control(const SetupPacket& setup, uint8_t* data, std::size_t& transferred,
                           unsigned timeoutMs)
{
    transferred = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return ECANCELED;
    }
    const int r = libusb_control_transfer(m_handle, setup.requestType, setup.request, setup.value,
                                          setup.index, data, setup.length, timeoutMs);
    if (r < 0)
        return ErrnoOfLibUsbError(r);  // the device file logs failed requests
    transferred = static_cast<std::size_t>(r);
    return 0;
}

int CLibUsbDevice::SubmitBulkIn(uint8_t endpoint, uint8_t* buffer, std::size_t size, TransferDone done)
{
    return SubmitBulk(endpoint, buffer, size, 0, std::move(done));
}

int CLibUsbDevice::SubmitBulkOut(uint8_t endpoint, const uint8_t* data, std::size_t length, TransferDone done)
{
    // The device sees the end of a frame in a short packet; a frame of whole packets needs a zero-length one.
    const auto size = m_packetSizes.find(endpoint);
    const std::size_t packet = size != m_packetSizes.end() ? size->second : 0;
    const uint8_t flags =
        (length > 0 && packet > 0 && length % packet == 0) ? LIBUSB_TRANSFER_ADD_ZERO_PACKET : 0;
    // libusb does not write through an OUT buffer.
    return SubmitBulk(endpoint, const_cast<uint8_t*>(data), length, flags, std::move(done));
}

int CLibUsbDevice::SubmitBulk(uint8_t endpoint, uint8_t* buffer, std::size_t length, uint8_t flags,
                              TransferDone done)
{
    if (length > INT_MAX)
        return EIO;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (!transfer)
        return EIO;
    auto* bulk = new Bulk{this, std::move(done)};
    libusb_fill_bulk_transfer(transfer, m_handle, endpoint, buffer, static_cast<int>(length), OnBulkDone,
                              bulk, 0);
    transfer->flags = flags;

    std::lock_guard lock(m_mutex);
    const int r = m_closing ? LIBUSB_ERROR_INTERRUPTED : libusb_submit_transfer(transfer);
    if (r != 0) {
        libusb_free_transfer(transfer);
        delete bulk;
        return ErrnoOfFailedCall("libusb_submit_transfer", r);
    }
    m_bulk.insert(transfer);
    return 0;
}

void LIBUSB_CALL CLibUsbDevice::OnBulkDone(libusb_transfer* transfer)
{
    auto* bulk = static_cast<Bulk*>(transfer->user_data);
    CLibUsbDevice& self = *bulk->owner;
    bulk->done(ErrnoOfTransferStatus(transfer->status), static_cast<std::size_t>(transfer->actual_length));
    {
        std::lock_guard lock(self.m_mutex);
        self.m_bulk.erase(transfer);
        if (self.m_bulk.empty())
            self.m_idle.notify_all();
    }
    libusb_free_transfer(transfer);
    delete bulk;
}

int CLibUsbDevice::StartInterrupt(uint8_t endpoint, std::size_t recordSize, InterruptRecord record)
{
    if (recordSize == 0 || recordSize > 4096)
        return EIO;
    std::lock_guard lock(m_mutex);
    if (m_closing)
        return ECANCELED;
    if (m_interruptActive)
        return EBUSY;
    if (!m_interrupt)
        m_interrupt = libusb_alloc_transfer(0);
    if (!m_interrupt)
        return EIO;
    m_interruptBuffer = std::make_unique<uint8_t[]>(recordSize);
    m_record = std::move(record);
    libusb_fill_interrupt_transfer(m_interrupt, m_handle, endpoint, m_interruptBuffer.get(),
                                   static_cast<int>(recordSize), OnInterruptDone, this, 0);
    const int r = libusb_submit_transfer(m_interrupt);
    if (r != 0)
        return ErrnoOfLibUsbError(r);
    m_interruptActive = true;
    return 0;
}

void LIBUSB_CALL CLibUsbDevice::OnInterruptDone(libusb_transfer* transfer)
{
    auto& self = *static_cast<CLibUsbDevice*>(transfer->user_data);
    int error = ErrnoOfTransferStatus(transfer->status);
    if (error == 0 && transfer->actual_length > 0)
        self.m_record(0, transfer->buffer, static_cast<std::size_t>(transfer->actual_length));
    {
        std::lock_guard lock(self.m_mutex);
        if (error == 0 && !self.m_closing) {
            error = ErrnoOfLibUsbError(libusb_submit_transfer(transfer));
            if (error == 0)
                return;
        }
    }
    self.EndInterrupt(error != 0 ? error : ECANCELED);
}

void CLibUsbDevice::EndInterrupt(int error)
{
    m_record(error, nullptr, 0);
    std::lock_guard lock(m_mutex);
    m_interruptActive = false;
    m_idle.notify_all();
}

void CLibUsbDevice::CancelBulk(uint8_t endpoint)
{
    std::lock_guard lock(m_mutex);
    for (libusb_transfer* transfer : m_bulk)
        if (transfer->endpoint == endpoint)
            libusb_cancel_transfer(transfer);
}

void CLibUsbDevice::Close()
{
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return;
    m_closing = true;
    for (libusb_transfer* transfer : m_bulk)
        libusb_cancel_transfer(transfer);
    if (m_interruptActive)
        libusb_cancel_transfer(m_interrupt);
    m_idle.wait(lock, [this] { return m_bulk.empty() && !m_interruptActive; });
    m_closed = true;
    lock.unlock();

    libusb_release_interface(m_handle, m_interface);
    libusb_close(m_handle);
    m_handle = nullptr;
    if (m_interrupt)
        libusb_free_transfer(m_interrupt);
    m_interrupt = nullptr;
}

}  // namespace platform::usb
