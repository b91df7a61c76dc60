#pragma once
// A sound OS image of any size, for updates that need not carry the 12 MiB one: the region table, and in
// region 0 the container header (version, build, one packed "CODE" section) followed by the section's bytes,
// every checksum right. The update engine and the simulated instrument accept it as they do the real one.
#include <cstdint>
#include <vector>

#include "update/Sum16.h"

namespace test {

inline std::vector<uint8_t> SmallOsImage(uint32_t codeBytes, uint16_t version = 150, uint16_t build = 720)
{
    constexpr uint32_t kTable = 32;    // four regions: start and length each
    constexpr uint32_t kHeader = 724;  // the container header
    constexpr uint32_t kEntries = 20;  // the section entries in the header, 44 bytes each
    std::vector<uint8_t> image(kTable + kHeader + codeBytes, 0);
    const auto put16 = [&](uint32_t at, uint16_t v) {
        image[at] = uint8_t(v >> 8);
        image[at + 1] = uint8_t(v);
    };
    const auto put32 = [&](uint32_t at, uint32_t v) {
        put16(at, uint16_t(v >> 16));
        put16(at + 2, uint16_t(v));
    };
    put32(0, kTable);  // region 0; the other three are unused
    put32(4, kHeader + codeBytes);
    uint8_t* header = &image[kTable];
    put16(kTable, version);
    header[2] = 1;  // format
    put16(kTable + 4, build);
    header[19] = 1;  // one section
    const uint32_t entry = kTable + kEntries;
    image[entry] = 'C';
    image[entry + 1] = 'O';
    image[entry + 2] = 'D';
    image[entry + 3] = 'E';
    put32(entry + 4, kHeader);  // its offset in the container
    put32(entry + 8, 0x100);
    put32(entry + 12, 0x30000400);
    put32(entry + 20, codeBytes);
    for (uint32_t i = 0; i < codeBytes; ++i)
        image[kTable + kHeader + i] = uint8_t(i * 7 + (i >> 9));
    put32(entry + 24, 0xFFFF0000u | uint16_t(~Sum16(&image[kTable + kHeader], codeBytes, 0)));
    put16(kTable + 6, uint16_t(~Sum16(header + 8, kHeader - 8, 0)));
    return image;
}

}  // namespace test
