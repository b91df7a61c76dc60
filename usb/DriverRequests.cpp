/*
 * Builds the requests of the USB layer, sends them through CDeviceFile::Control and decodes the
 * answers. Some go to the driver under a control code of their own; the descriptor and vendor
 * requests are wrapped in a setup packet and share one transfer code. Numbers are put together
 * byte by byte, so the result does not depend on the host's byte order. An answer too short to
 * decode counts as EIO, while an error from Control is passed on unchanged.
 */
#include "usb/DriverRequests.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "platform/DeviceFile.h"
#include "platform/SystemDevices.h"
#include "platform/usb/DriverRequestCodes.h"
#include "platform/usb/SetupPacket.h"

namespace Ondel::USB {

using namespace platform::usb;

namespace {

// A device's text goes into the window, the log and a terminal: printable ASCII is kept, any other byte
// becomes '?', so no control sequence from a device reaches them.
char Printable(std::uint8_t byte)
{
    // The unsigned parameter matters: a byte such as 0xE9 stays above 0x7F instead of turning
    // negative. Escape (0x1B) and delete (0x7F) both become '?'.
    return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
}

// A device-to-host control transfer through IOCTL_CONTROL_TRANSFER.
int ControlIn(platform::CDeviceFile& device, std::uint8_t requestType, std::uint8_t request,
              std::uint16_t value, std::uint16_t index, std::uint16_t length, std::uint8_t* out,
              std::size_t outLength, std::size_t& returned)
{
    // The setup packet is the input buffer and the answer lands in out. length is what the device
    // is asked for, outLength what the buffer can hold; the two may differ.
    const auto setup = SetupPacket{requestType, request, value, index, length}.ToBytes();
    return device.Control(IOCTL_CONTROL_TRANSFER, setup.data(), setup.size(), out, outLength, returned);
}

int EventRequest(platform::CDeviceFile& device, std::uint32_t code, int eventHandle)
{
    // The handle travels in the width of the system's handles, little-endian, zero-extended.
    std::uint8_t record[8] = {};
    const std::size_t width = std::min<std::size_t>(platform::SystemHandleWidth(), sizeof record);
    // Going through 32 unsigned bits prevents sign extension: with a width of 8, -1 is sent as
    // four FF bytes and four zero bytes.
    const auto value = static_cast<std::uint64_t>(static_cast<std::uint32_t>(eventHandle));
    for (std::size_t i = 0; i < width; ++i)
        record[i] = static_cast<std::uint8_t>(value >> (8 * i));
    std::size_t returned = 0;
    return device.Control(code, record, width, nullptr, 0, returned);
}

// A vendor request answered by a little-endian number of exactly `size` bytes (2 or 4); `value` is set only
// when the answer is whole.
int VendorNumber(platform::CDeviceFile& device, std::uint8_t requestType, std::uint8_t request,
                 std::uint16_t index, std::uint16_t size, std::uint32_t& value)
{
    std::uint8_t bytes[4] = {};
    std::size_t n = 0;
    const int error = ControlIn(device, requestType, request, 0, index, size, bytes, size, n);
    if (error != 0)
        return error;
    // A short answer is refused before value is touched, so the caller keeps its old number.
    if (n != size)
        return EIO;
    value = 0;
    // Lowest byte first: the bytes 34 12 give 0x1234.
    for (std::uint16_t i = 0; i < size; ++i)
        value |= std::uint32_t(bytes[i]) << (8 * i);
    return 0;
}

int VendorNumber16(platform::CDeviceFile& device, std::uint8_t requestType, std::uint8_t request,
                   std::uint16_t index, std::uint16_t& value)
{
    std::uint32_t wide = 0;
    const int error = VendorNumber(device, requestType, request, index, 2, wide);
    if (error == 0)
        value = static_cast<std::uint16_t>(wide);
    return error;
}

}  // namespace

int ReadInterruptRecord(platform::CDeviceFile& device, std::uint8_t (&record)[16], std::uint32_t& returned)
{
    std::size_t n = 0;
    const int error = device.Control(IOCTL_READ_INTERRUPT, nullptr, 0, record, sizeof record, n);
    // The count is handed over even after a failure, so callers must look at the error first.
    returned = static_cast<std::uint32_t>(n);
    return error;
}

int RegisterEventHandle(platform::CDeviceFile& device, int eventHandle)
{
    return EventRequest(device, IOCTL_REGISTER_EVENT, eventHandle);
}

int UnregisterEventHandle(platform::CDeviceFile& device, int eventHandle)
{
    return EventRequest(device, IOCTL_UNREGISTER_EVENT, eventHandle);
}

int GetDriverName(platform::CDeviceFile& device, std::string& name)
{
    char buffer[255];
    std::size_t n = 0;
    const int error = device.Control(IOCTL_GET_DRIVER_NAME, nullptr, 0, buffer, sizeof buffer, n);
    // The length comes from the returned count, not from a terminator, and is capped at the
    // buffer. On an error the name stays as it was.
    if (error == 0)
        name.assign(buffer, n < sizeof buffer ? n : sizeof buffer);
    return error;
}

int GetStringIndex(platform::CDeviceFile& device, std::uint32_t code, std::uint8_t& index)
{
    std::size_t n = 0;
    const int error = device.Control(code, nullptr, 0, &index, 1, n);
    // The request's own error comes first; a successful request that did not return exactly one
    // byte becomes EIO.
    return error != 0 ? error : (n == 1 ? 0 : EIO);
}

int GetInterfaceNumber(platform::CDeviceFile& device, std::uint16_t& number)
{
    std::uint8_t bytes[2] = {};
    std::size_t n = 0;
    const int error = device.Control(IOCTL_GET_INTERFACE_NUMBER, nullptr, 0, bytes, sizeof bytes, n);
    if (error != 0)
        return error;
    if (n != 2)
        return EIO;
    number = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    return 0;
}

int GetDeviceIds(platform::CDeviceFile& device, std::uint16_t& vendorId, std::uint16_t& productId)
{
    std::uint8_t descriptor[18] = {};
    std::size_t n = 0;
    // The standard GET_DESCRIPTOR request (6) for the device descriptor: type 1 in the high byte
    // of the value, index 0 in the low byte.
    const int error = ControlIn(device, 0x80, 6, 0x0100, 0, 18, descriptor, sizeof descriptor, n);
    if (error != 0)
        return error;
    // The two ids end at byte 11, so 12 of the 18 bytes are enough.
    if (n < 12)
        return EIO;
    vendorId = static_cast<std::uint16_t>(descriptor[8] | (descriptor[9] << 8));
    productId = static_cast<std::uint16_t>(descriptor[10] | (descriptor[11] << 8));
    return 0;
}

int GetStringDescriptor(platform::CDeviceFile& device, std::uint8_t index, std::string& text)
{
    // Descriptor type 3 (string) goes in the high byte and the index in the low one: index 2 asks
    // for 0x0302.
    const auto value = static_cast<std::uint16_t>(0x0300 + index);
    std::uint8_t probe[2] = {};
    std::size_t n = 0;
    // The first request fetches only the start of the descriptor, because its byte 0 tells how
    // long the whole is; the second then asks for exactly that many bytes.
    int error = ControlIn(device, 0x80, 6, value, 0x0409, 2, probe, sizeof probe, n);
    if (error != 0)
        return error;
    if (n == 0)
        return EIO;
    // 255 bytes hold any length that the one-byte length field can name.
    std::uint8_t whole[255] = {};
    error = ControlIn(device, 0x80, 6, value, 0x0409, probe[0], whole, sizeof whole, n);
    if (error != 0)
        return error;
    if (n == 0)
        return EIO;
    // The descriptor's own length bounds it; of each UTF-16 unit the low byte is kept.
    const std::size_t length = std::min<std::size_t>(n, whole[0]);
    text.clear();
    // Starts after the length and type bytes. 06 03 41 00 42 00 has length 6 and gives "AB"; a
    // unit such as 0x0141 also gives 'A', as its high byte is dropped.
    for (std::size_t offset = 2; offset < length; offset += 2)
        text.push_back(Printable(whole[offset]));
    return 0;
}

int VendorDevice16(platform::CDeviceFile& device, std::uint8_t request, std::uint16_t& value)
{
    // Request type 0xC0 means device to host, vendor, addressed to the device, so the index is 0.
    return VendorNumber16(device, 0xC0, request, 0, value);
}

int VendorDevice32(platform::CDeviceFile& device, std::uint8_t request, std::uint32_t& value)
{
    return VendorNumber(device, 0xC0, request, 0, 4, value);
}

int VendorInterface16(platform::CDeviceFile& device, std::uint8_t request, std::uint16_t interface,
                      std::uint16_t& value)
{
    // Request type 0xC1 addresses an interface instead, and the index carries its number.
    return VendorNumber16(device, 0xC1, request, interface, value);
}

int VendorInterfaceText(platform::CDeviceFile& device, std::uint8_t request, std::uint16_t interface,
                        std::string& text)
{
    char bytes[255] = {};
    std::size_t n = 0;
    const int error = ControlIn(device, 0xC1, request, 0, interface, 255,
                                reinterpret_cast<std::uint8_t*>(bytes), sizeof bytes, n);
    if (error != 0)
        return error;
    text.clear();
    // Ends at the first zero byte, at the end of the answer or after 254 characters. Unlike the
    // number requests, an empty answer is a success with an empty text.
    for (std::size_t i = 0; i < n && i < 254 && bytes[i] != 0; ++i)
        text.push_back(Printable(static_cast<std::uint8_t>(bytes[i])));
    return 0;
}

}  // namespace Ondel::USB
