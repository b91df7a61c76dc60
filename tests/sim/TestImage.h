#pragma once
// A small OS image in the container format: region table, a 724-byte header with version, build and a
// correct header checksum, one CODE section, and filler bytes.
#include <cstdint>
#include <vector>

namespace simtest {

inline void Put32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t v)
{
    image[at] = static_cast<std::uint8_t>(v >> 24);
    image[at + 1] = static_cast<std::uint8_t>(v >> 16);
    image[at + 2] = static_cast<std::uint8_t>(v >> 8);
    image[at + 3] = static_cast<std::uint8_t>(v);
}

inline void Put16(std::vector<std::uint8_t>& image, std::size_t at, std::uint16_t v)
{
    image[at] = static_cast<std::uint8_t>(v >> 8);
    image[at + 1] = static_cast<std::uint8_t>(v);
}

inline std::vector<std::uint8_t> MakeImage(std::size_t size, std::uint16_t version, std::uint16_t build)
{
    std::vector<std::uint8_t> image(size, 0xFF);
    const std::size_t start = 0x20;
    for (std::size_t i = 0; i < 32; ++i)
        image[i] = 0;
    Put32(image, 0, start);
    Put32(image, 4, static_cast<std::uint32_t>(size - start));
    Put16(image, start, version);
    image[start + 2] = 1;  // format version
    image[start + 3] = 0;
    Put16(image, start + 4, build);
    for (std::size_t i = 8; i < 724; ++i)
        image[start + i] = 0;
    image[start + 19] = 1;  // one section
    const char name[] = "CODE";
    for (int i = 0; i < 4; ++i)
        image[start + 20 + i] = static_cast<std::uint8_t>(name[i]);
    Put32(image, start + 24, 724);
    Put32(image, start + 28, 16);
    // Data with some variety so checksums mean something.
    for (std::size_t i = start + 724; i < size; ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    std::uint16_t sum = 0;
    for (std::size_t i = 8; i < 724; ++i)
        sum = static_cast<std::uint16_t>(sum + image[start + i]);
    Put16(image, start + 6, static_cast<std::uint16_t>(~sum));
    return image;
}

inline std::uint16_t Sum16(const std::uint8_t* bytes, std::size_t count)
{
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum = static_cast<std::uint16_t>(sum + bytes[i]);
    return sum;
}

}  // namespace simtest
