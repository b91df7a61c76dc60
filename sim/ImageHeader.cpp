/*
 * Finds the OS version and build by following the first region entry to the container header, and
 * returns them only when the header's format and checksum hold. CITFirmware::Finish installs an OS
 * only on such a result.
 */
#include "sim/ImageHeader.h"

#include "protocol/BitStream.h"

#include <vector>

namespace sim {

namespace {
constexpr std::uint32_t kRegionTableSize = 32;
constexpr std::uint32_t kHeaderSize = 724;
constexpr std::uint32_t kChecksumFrom = 8;
}  // namespace

std::optional<ImageVersion> ReadImageVersion(std::span<const std::uint8_t> image)
{
    // The stream's length is a 32-bit count of bits, which limits the image to 536870911 bytes.
    // The same limit keeps start * 8 below from overflowing.
    if (image.size() < kRegionTableSize || image.size() > 0xFFFFFFFFu / 8)
        return std::nullopt;
    // The stream wants a mutable buffer; it only reads here.
    auto* bytes = const_cast<std::uint8_t*>(image.data());
    CBitStream stream(bytes, static_cast<std::uint32_t>(image.size() * 8));

    const std::uint32_t start = stream.Read32();
    const std::uint32_t length = stream.Read32();
    if (start == 0xFFFFFFFF || length == 0 || length == 0xFFFFFFFF || length < kHeaderSize)
        return std::nullopt;
    // Added in 64 bits, since a start near 0xFFFFFFFF would wrap to a small number in 32.
    if (std::uint64_t{start} + kHeaderSize > image.size())
        return std::nullopt;

    stream.SetPos(start * 8);
    ImageVersion found;
    found.version = stream.Read16();
    const std::uint8_t formatVersion = stream.Read8();
    const std::uint8_t flags = stream.Read8();
    found.build = stream.Read16();
    const std::uint16_t checksum = stream.Read16();
    const bool erased = found.version == 0xFFFF && formatVersion == 0xFF && flags == 0xFF &&
                        found.build == 0xFFFF && checksum == 0xFFFF;
    if (erased || formatVersion != 1)
        return std::nullopt;

    // The sum starts behind the checksum field, and the header stores its complement: a sum of
    // 0x1234 needs 0xEDCB.
    std::uint16_t sum = 0;
    for (std::uint32_t i = kChecksumFrom; i < kHeaderSize; ++i)
        sum = static_cast<std::uint16_t>(sum + image[start + i]);
    if (static_cast<std::uint16_t>(~sum) != checksum)
        return std::nullopt;
    return found;
}

}  // namespace sim
