#pragma once
// Bytes as hex for trace lines: "00 00 00 12 00 00 00 07 ...".
#include <cstddef>
#include <cstdint>
#include <string>

namespace vlog {

// Lines are long enough already for a 48 KiB data block: the dump stops after this many bytes.
inline constexpr std::size_t kHexDumpLimit = 256;

// The first bytes (at most kHexDumpLimit) as two hex digits each, separated by spaces, followed by
// " ... (N bytes)" when some were left out.
std::string HexDump(const std::uint8_t* data, std::size_t length);

}  // namespace vlog
