#include "protocol/Crc16.h"

#include <array>

namespace {

using Crc16Table = std::array<uint16_t, 256>;

constexpr Crc16Table ComputeTable()
{
    Crc16Table table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = 0;
        unsigned c = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = ((crc ^ c) & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
            crc &= 0xFFFF;
            c <<= 1;
        }
        table[i] = uint16_t(crc);
    }
    return table;
}

static_assert(ComputeTable()[1] == 0x1021 && ComputeTable()[255] == 0x1EF0);

// Constant-initialised, so it is ready before any static constructor runs.
constinit Crc16Table g_table = ComputeTable();

}  // namespace

void InitCrc16Table()
{
    g_table = ComputeTable();
}

uint16_t Crc16(const uint8_t* bytes, uint32_t count, uint16_t initial)
{
    unsigned crc = initial;
    for (uint32_t i = 0; i < count; ++i)
        crc = ((crc << 8) & 0xFFFF) ^ g_table[(crc >> 8) ^ bytes[i]];
    return uint16_t(crc);
}
