#pragma once
// What the driver takes from a device's configuration descriptor: the first interface and its endpoints.
#include <cstddef>
#include <cstdint>

namespace platform::usb {

struct InterfaceLayout
{
    std::uint8_t number = 0;
    std::uint8_t stringIndex = 0;  // iInterface
    std::uint8_t bulkIn = 0;       // endpoint addresses; 0 when the interface has none
    std::uint8_t bulkOut = 0;
    std::uint8_t interruptIn = 0;
    std::uint16_t interruptSize = 0;  // wMaxPacketSize of the interrupt endpoint
};

// Parses a configuration descriptor with its interfaces and endpoints. Malformed descriptors (lengths that
// run past the data or are below 2) end the walk; what was found before stays. False when no interface.
bool ParseFirstInterface(const std::uint8_t* data, std::size_t length, InterfaceLayout& layout);

}  // namespace platform::usb
