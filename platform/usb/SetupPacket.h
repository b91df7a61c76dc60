#pragma once
// The standard 8-byte setup packet of a USB control transfer, and its byte form as it travels on the bus,
// in USB/IP's URB header and through the USB driver's control-transfer request: bmRequestType, bRequest,
// then wValue, wIndex and wLength, each little-endian. Used by the tool and by the simulated instrument.
#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::usb {

struct SetupPacket
{
    static constexpr std::size_t kSize = 8;

    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;

    // Device to host (the direction bit of bmRequestType).
    bool IsIn() const { return (requestType & 0x80) != 0; }

    // `bytes` holds kSize bytes.
    static SetupPacket FromBytes(const std::uint8_t* bytes)
    {
        SetupPacket s;
        s.requestType = bytes[0];
        s.request = bytes[1];
        s.value = Get16(bytes + 2);
        s.index = Get16(bytes + 4);
        s.length = Get16(bytes + 6);
        return s;
    }

    std::array<std::uint8_t, kSize> ToBytes() const
    {
        return {requestType,
                request,
                static_cast<std::uint8_t>(value),
                static_cast<std::uint8_t>(value >> 8),
                static_cast<std::uint8_t>(index),
                static_cast<std::uint8_t>(index >> 8),
                static_cast<std::uint8_t>(length),
                static_cast<std::uint8_t>(length >> 8)};
    }

private:
    static std::uint16_t Get16(const std::uint8_t* p)
    {
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
};

}  // namespace platform::usb
