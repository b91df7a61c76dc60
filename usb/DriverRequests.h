#pragma once
// The device requests that the USB layer sends to the driver: interrupt records, event registration and
// the identification queries. Each returns 0 on success or the errno of the failed request.
#include <cstdint>
#include <string>

namespace platform {
class CDeviceFile;
}

namespace Ondel::USB {

int ReadInterruptRecord(platform::CDeviceFile& device, std::uint8_t (&record)[16], std::uint32_t& returned);
int RegisterEventHandle(platform::CDeviceFile& device, int eventHandle);
int UnregisterEventHandle(platform::CDeviceFile& device, int eventHandle);

int GetDriverName(platform::CDeviceFile& device, std::string& name);
// code: one of the IOCTL_GET_*_INDEX requests.
int GetStringIndex(platform::CDeviceFile& device, std::uint32_t code, std::uint8_t& index);
int GetInterfaceNumber(platform::CDeviceFile& device, std::uint16_t& number);
int GetDeviceIds(platform::CDeviceFile& device, std::uint16_t& vendorId, std::uint16_t& productId);
// The string descriptor of the index in language 0x0409, as the low bytes of its UTF-16 units.
int GetStringDescriptor(platform::CDeviceFile& device, std::uint8_t index, std::string& text);
// Vendor device requests with a 16-bit or 32-bit little-endian answer of exactly that size.
int VendorDevice16(platform::CDeviceFile& device, std::uint8_t request, std::uint16_t& value);
int VendorDevice32(platform::CDeviceFile& device, std::uint8_t request, std::uint32_t& value);
// Vendor interface requests: a 16-bit value, or a text of at most 254 bytes.
int VendorInterface16(platform::CDeviceFile& device, std::uint8_t request, std::uint16_t interface,
                      std::uint16_t& value);
int VendorInterfaceText(platform::CDeviceFile& device, std::uint8_t request, std::uint16_t interface,
                        std::string& text);

}  // namespace Ondel::USB
