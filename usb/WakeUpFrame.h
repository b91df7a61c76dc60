#pragma once
// The frame written to wake an outstanding bulk read when a slot closes: the Ctrl version query with an
// empty body. The instrument answers it, which ends the read.
#include <array>
#include <cstdint>

namespace Ondel::USB {

inline constexpr std::uint32_t kWakeUpFrameSize = 18;

std::array<std::uint8_t, kWakeUpFrameSize> WakeUpFrame();

}  // namespace Ondel::USB
