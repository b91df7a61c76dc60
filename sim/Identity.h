#pragma once
// Who the simulated instrument says it is on the USB bus. The USB layer keeps its own constants with the same
// values; these are the instrument's side of them.
#include <cstdint>

#include "platform/usb/UsbIpPort.h"

namespace sim {

// The maker's real vendor id is not known to us; this value is unassigned-looking and used by both sides.
inline constexpr std::uint16_t kVendorId = 0xF055;
inline constexpr std::uint16_t kProductId = 32;
inline constexpr std::uint16_t kBcdDevice = 0x0100;

inline constexpr const char* kManufacturer = "Orvane Labs";
inline constexpr const char* kProduct = "Velmar Varud";
inline constexpr const char* kDefaultSerial = "VV-000001";
inline constexpr const char* kInterfaceName = "Velmar Varud Main";
inline constexpr const char* kInterfaceText = "Main";

// Interface kind 0 is the "Main" interface that the tool looks for.
inline constexpr std::uint16_t kInterfaceKindMain = 0;
inline constexpr std::uint32_t kDefaultMaxFrameSize = 49152;

// String descriptor indexes.
inline constexpr std::uint8_t kStringManufacturer = 1;
inline constexpr std::uint8_t kStringProduct = 2;
inline constexpr std::uint8_t kStringSerial = 3;
inline constexpr std::uint8_t kStringInterface = 4;

// Endpoint addresses of the one vendor-specific interface.
inline constexpr std::uint8_t kEndpointBulkIn = 0x81;
inline constexpr std::uint8_t kEndpointBulkOut = 0x02;
inline constexpr std::uint8_t kEndpointInterruptIn = 0x83;
inline constexpr std::uint16_t kInterruptRecordSize = 16;

// Vendor control requests (bRequest) and what they return.
enum VendorRequest : std::uint8_t {
    kReqValue0 = 0,         // device, 16-bit: hardware revision
    kReqValue1 = 1,         // device, 16-bit: hardware variant
    kReqImageKind = 2,      // device, 16-bit: 0 OS, 4 update firmware
    kReqBuildType = 3,      // device, 16-bit: 0 release, 1 debug
    kReqVersion = 4,        // device, 16-bit: version of the running image
    kReqBuild = 5,          // device, 16-bit: build of the running image
    kReqInterfaceText = 6,  // interface, text
    kReqMaxFrameSize = 8,   // device, 32-bit
    kReqInterfaceKind = 9,  // interface, 16-bit
};

inline constexpr std::uint16_t kImageKindOs = 0;
inline constexpr std::uint16_t kImageKindUpdate = 4;

inline constexpr std::uint16_t kDefaultUsbIpPort = platform::usb::usbip::kDefaultPort;

}  // namespace sim
