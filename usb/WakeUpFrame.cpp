#include "usb/WakeUpFrame.h"

#include "protocol/BitStream.h"
#include "protocol/Crc16.h"

namespace Ondel::USB {

namespace {

constexpr std::uint32_t kCtrlProtocol = 7;
constexpr std::uint32_t kCtrlVersion = 0;
constexpr std::uint32_t kQryVersion = 0;

}  // namespace

std::array<std::uint8_t, kWakeUpFrameSize> WakeUpFrame()
{
    std::array<std::uint8_t, kWakeUpFrameSize> frame{};
    CBitStream stream(frame.data(), kWakeUpFrameSize * 8);
    stream.Write32(kWakeUpFrameSize);
    stream.Write32(kCtrlProtocol);
    stream.Write32(kCtrlVersion);
    stream.Write32(kQryVersion);
    stream.Write16(Crc16(frame.data(), kWakeUpFrameSize - 2, 0xFFFF));
    return frame;
}

}  // namespace Ondel::USB
