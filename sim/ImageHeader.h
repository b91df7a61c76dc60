#pragma once
// What the update firmware reads from a received image before it accepts it as its new OS: the region table
// at the start, and the container header of region 0 with the OS version and build.
#include <cstdint>
#include <optional>
#include <span>

namespace sim {

struct ImageVersion
{
    std::uint16_t version = 0;
    std::uint16_t build = 0;
};

// The version and build of a sound image; nullopt when region 0 is not in use, the header does not lie
// inside the image and its region, the header is erased, its checksum is wrong or its format is not 1.
std::optional<ImageVersion> ReadImageVersion(std::span<const std::uint8_t> image);

}  // namespace sim
