#include "usb/WakeUpFrame.h"

namespace Ondel::USB {

std::array<std::uint8_t, kWakeUpFrameSize> WakeUpFrame()
{
    // Length 18, Ctrl (protocol 7, version 0), the version query (message 0), no body, CRC-16 0x47D3: the
    // bytes as the link carries them, which the USB layer sends without knowing the protocols above it.
    return {0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x07, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x47, 0xD3};
}

}  // namespace Ondel::USB
