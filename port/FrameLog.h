#pragma once
// One log line per frame that crosses the port: "frame out IT.ReqXfrData, 49152 bytes: write 12" at debug
// level, and its bytes at trace level.
#include <cstdint>
#include <string_view>

namespace Ondel::Port {

enum class FrameDirection { Out, In };

void LogFrame(FrameDirection direction, const std::uint8_t* frame, std::uint32_t length,
              std::string_view result);

}  // namespace Ondel::Port
