#include "platform/usb/UsbDeviceFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "log/Log.h"
#include "platform/IoRecord.h"
#include "platform/SystemError.h"
#include "platform/WaitEvent.h"
#include "platform/usb/DriverRequestCodes.h"

namespace platform::usb {

namespace {

// Starts a bulk transfer on `endpoint` (0: the interface has none) as the record's new operation: `submit`
// hands it to the device; a refusal ends the record at once.
template <typename Submit>
int StartBulk(std::uint8_t endpoint, CIoRecord& record, Submit submit)
{
    if (endpoint == 0)
        return EIO;
    record.Begin();
    const int error = submit();
    if (error != 0)
        record.Complete(error, 0);
    return error;
}

constexpr unsigned kControlTimeoutMs = 5000;
// Bounds the buffer whatever length the device claims: a total of 65535 is read as 1024 bytes, and
// endpoints beyond that are not seen.
constexpr std::size_t kMaxConfigLength = 1024;

// The standard device descriptor is 18 bytes; bytes 14, 15 and 16 hold the indexes of the manufacturer,
// product and serial-number strings (iManufacturer, iProduct, iSerialNumber), which the identification
// requests hand back as they are.
constexpr std::size_t kDeviceDescriptorLength = 18;
constexpr std::size_t kManufacturerIndexAt = 14;
constexpr std::size_t kProductIndexAt = 15;
constexpr std::size_t kSerialNumberIndexAt = 16;
// A configuration descriptor starts with a 9-byte header whose bytes 2 and 3 give, little-endian, the
// length of the whole configuration (the header, its interfaces and their endpoints): read the header
// first, then that many bytes.
constexpr std::size_t kConfigHeaderLength = 9;
constexpr std::size_t kConfigTotalLengthAt = 2;

// GET_DESCRIPTOR (request 6), device to host (0x80): the descriptor type goes in the high byte of wValue,
// its index (0 here) in the low byte.
int GetDescriptor(IUsbDevice& device, std::uint8_t type, std::uint8_t* data, std::uint16_t length,
                  std::size_t& got)
{
    // Type 1 (device) becomes wValue 0x0100 and type 2 (configuration) 0x0200.
    SetupPacket setup{0x80, 6, static_cast<std::uint16_t>(type << 8), 0, length};
    return device.Control(setup, data, got, kControlTimeoutMs);
}

}  // namespace

CUsbDeviceFile::CUsbDeviceFile(std::unique_ptr<IUsbDevice> device, std::shared_ptr<std::atomic<bool>> held)
    : m_device(std::move(device)), m_held(std::move(held))
{
    ReadDescriptors();
    // Without an interrupt pipe (or when it cannot start) there are simply no records to read.
    if (m_haveLayout && m_layout.interruptIn != 0)
        (void)m_device->StartInterrupt(m_layout.interruptIn,
                                       std::max<std::size_t>(m_layout.interruptSize, kInterruptRecordSize),
                                       [this](int e, const std::uint8_t* data, std::size_t length) {
                                           OnInterruptRecord(e, data, length);
                                       });
}

CUsbDeviceFile::~CUsbDeviceFile()
{
    m_device->Close();  // every completion has run when this returns
    CloseEventHandle(m_eventHandle);
    m_held->store(false);
}

void CUsbDeviceFile::ReadDescriptors()
{
    std::size_t got = 0;
    const int error = GetDescriptor(*m_device, 1, m_deviceDescriptor.data(), kDeviceDescriptorLength, got);
    m_haveDeviceDescriptor = error == 0 && got == kDeviceDescriptorLength;
    // A device that leaves its first request unanswered is not asked again.
    if (error == ETIMEDOUT)
        return;
    std::vector<std::uint8_t> config(kConfigHeaderLength);
    if (GetDescriptor(*m_device, 2, config.data(), kConfigHeaderLength, got) != 0 ||
        got < kConfigTotalLengthAt + 2)
        return;
    const std::size_t total = std::min<std::size_t>(
        config[kConfigTotalLengthAt] | (config[kConfigTotalLengthAt + 1] << 8), kMaxConfigLength);
    config.resize(std::max<std::size_t>(total, kConfigHeaderLength));
    if (GetDescriptor(*m_device, 2, config.data(), static_cast<std::uint16_t>(config.size()), got) != 0)
        return;
    m_haveLayout = ParseFirstInterface(config.data(), std::min(got, config.size()), m_layout);
}

int CUsbDeviceFile::Read(std::uint8_t* buffer, std::size_t size, CIoRecord& record)
{
    return StartBulk(m_layout.bulkIn, record, [&] {
        return m_device->SubmitBulkIn(m_layout.bulkIn, buffer, size,
                                      [this, &record](int e, std::size_t n) { Finish(record, e, n); });
    });
}

int CUsbDeviceFile::Write(const std::uint8_t* data, std::size_t length, CIoRecord& record)
{
    return StartBulk(m_layout.bulkOut, record, [&] {
        return m_device->SubmitBulkOut(m_layout.bulkOut, data, length,
                                       [this, &record](int e, std::size_t n) { Finish(record, e, n); });
    });
}

void CUsbDeviceFile::CancelIo()
{
    if (m_layout.bulkIn)
        m_device->CancelBulk(m_layout.bulkIn);
    if (m_layout.bulkOut)
        m_device->CancelBulk(m_layout.bulkOut);
}

void CUsbDeviceFile::Abort()
{
    m_device->Abort();
}

void CUsbDeviceFile::OnInterruptRecord(int error, const std::uint8_t* data, std::size_t length)
{
    // The pipe ends with the device or the file; that is no record, so nobody is woken for it.
    if (error != 0)
        return;
    std::lock_guard lock(m_interruptMutex);
    Record record{};
    std::memcpy(record.data(), data, std::min(length, record.size()));
    if (m_records.size() == kMaxQueuedRecords)
        m_records.pop_front();
    m_records.push_back(record);
    if (m_eventHandle >= 0)
        SignalEventHandle(m_eventHandle);
}

int CUsbDeviceFile::ReturnBytes(const void* value, std::size_t size, void* output, std::size_t outputLength,
                                std::size_t& returned)
{
    if (!output || outputLength < size)
        return EINVAL;
    std::memcpy(output, value, size);
    returned = size;
    return 0;
}

int CUsbDeviceFile::Control(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                            std::size_t outputLength, std::size_t& returned)
{
    returned = 0;
    const std::uint8_t* d = m_deviceDescriptor.data();
    switch (code) {
    case IOCTL_REGISTER_EVENT: return RegisterEvent(input, inputLength);
    case IOCTL_UNREGISTER_EVENT: return UnregisterEvent(input, inputLength);
    case IOCTL_READ_INTERRUPT: return ReadInterrupt(output, outputLength, returned);
    case IOCTL_GET_DRIVER_NAME: {
        const std::size_t n = std::min(std::strlen(kUsbDriverName), outputLength);
        return ReturnBytes(kUsbDriverName, n, output, outputLength, returned);
    }
    case IOCTL_GET_MANUFACTURER_INDEX:
        return m_haveDeviceDescriptor
                   ? ReturnBytes(d + kManufacturerIndexAt, 1, output, outputLength, returned)
                   : EIO;
    case IOCTL_GET_PRODUCT_INDEX:
        return m_haveDeviceDescriptor ? ReturnBytes(d + kProductIndexAt, 1, output, outputLength, returned)
                                      : EIO;
    case IOCTL_GET_SERIAL_NUMBER_INDEX:
        return m_haveDeviceDescriptor
                   ? ReturnBytes(d + kSerialNumberIndexAt, 1, output, outputLength, returned)
                   : EIO;
    case IOCTL_GET_INTERFACE_INDEX:
        return m_haveLayout ? ReturnBytes(&m_layout.stringIndex, 1, output, outputLength, returned) : EIO;
    case IOCTL_GET_INTERFACE_NUMBER: {
        const std::uint8_t number[2] = {m_layout.number, 0};
        return m_haveLayout ? ReturnBytes(number, 2, output, outputLength, returned) : EIO;
    }
    case IOCTL_CONTROL_TRANSFER: return ControlTransfer(input, inputLength, output, outputLength, returned);
    default: return ENOTTY;
    }
}

int CUsbDeviceFile::RegisterEvent(const void* input, std::size_t inputLength)
{
    long long handle = -1;
    if (!input || (inputLength != 4 && inputLength != 8))
        return EINVAL;
    // The event's handle as the caller's process holds it: 4 or 8 bytes, least significant byte first.
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, input, inputLength);
    handle = 0;
    for (std::size_t i = inputLength; i-- > 0;)
        handle = (handle << 8) | bytes[i];
    const int copy = DuplicateEventHandle(static_cast<int>(handle));
    if (copy < 0)
        return errno;
    std::lock_guard lock(m_interruptMutex);
    CloseEventHandle(m_eventHandle);
    m_eventHandle = copy;
    m_registeredHandle = handle;
    if (!m_records.empty())
        SignalEventHandle(m_eventHandle);
    return 0;
}

int CUsbDeviceFile::UnregisterEvent(const void* input, std::size_t inputLength)
{
    if (!input || (inputLength != 4 && inputLength != 8))
        return EINVAL;
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, input, inputLength);
    long long handle = 0;
    for (std::size_t i = inputLength; i-- > 0;)
        handle = (handle << 8) | bytes[i];
    std::lock_guard lock(m_interruptMutex);
    if (m_eventHandle < 0 || handle != m_registeredHandle)
        return EINVAL;
    CloseEventHandle(m_eventHandle);
    m_eventHandle = -1;
    m_registeredHandle = -1;
    return 0;
}

int CUsbDeviceFile::ReadInterrupt(void* output, std::size_t outputLength, std::size_t& returned)
{
    if (!output || outputLength < kInterruptRecordSize)
        return EINVAL;
    std::lock_guard lock(m_interruptMutex);
    if (m_records.empty())
        return 0;
    std::memcpy(output, m_records.front().data(), kInterruptRecordSize);
    m_records.pop_front();
    returned = kInterruptRecordSize;
    return 0;
}

int CUsbDeviceFile::ControlTransfer(const void* input, std::size_t inputLength, void* output,
                                    std::size_t outputLength, std::size_t& returned)
{
    if (!input || inputLength != SetupPacket::kSize)
        return EINVAL;
    const SetupPacket setup = SetupPacket::FromBytes(static_cast<const std::uint8_t*>(input));
    // Device-to-host only, into a buffer that holds what was asked for.
    if (!setup.IsIn() || !output || outputLength < setup.length)
        return EINVAL;
    const int error =
        m_device->Control(setup, static_cast<std::uint8_t*>(output), returned, kControlTimeoutMs);
    if (error != 0)
        vlog::Debug("USB: control request {:02x} {} value {} index {} failed: {}", setup.requestType,
                    setup.request, setup.value, setup.index, SystemErrorText(static_cast<unsigned>(error)));
    return error;
}

}  // namespace platform::usb
