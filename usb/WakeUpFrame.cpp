/*
 * Builds the frame in stream order: four 32-bit words, then a 16-bit CRC.
 */
#include "usb/WakeUpFrame.h"

#include "protocol/BitStream.h"
#include "protocol/Crc16.h"
#include "protocol/ctrl/CtrlMessages.h"

namespace Ondel::USB {

namespace Ctrl = Tavik::Protocol::Ctrl;

std::array<std::uint8_t, kWakeUpFrameSize> WakeUpFrame()
{
    std::array<std::uint8_t, kWakeUpFrameSize> frame{};
    CBitStream stream(frame.data(), kWakeUpFrameSize * 8);
    stream.Write32(kWakeUpFrameSize);
    stream.Write32(Ctrl::ProtocolId);
    stream.Write32(Ctrl::ProtocolVersion);
    stream.Write32(Ctrl::CQryVersion::Id);
    // Must come last: it covers the 16 bytes (18 - 2) written above, without its own two.
    stream.Write16(Crc16(frame.data(), kWakeUpFrameSize - 2, 0xFFFF));
    return frame;
}

}  // namespace Ondel::USB
