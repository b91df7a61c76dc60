#include "protocol/Crc16.h"

#include <array>

namespace {

using Crc16Table = std::array<uint16_t, 256>;
using Crc16Slices = std::array<Crc16Table, 8>;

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

// slices[k][v]: the CRC contribution of byte v followed by k zero bytes. They let eight bytes be folded in
// at once, still one look-up per byte, with the same result as the byte loop.
constexpr Crc16Slices ComputeSlices(const Crc16Table& table)
{
    Crc16Slices slices{};
    slices[0] = table;
    for (int k = 1; k < 8; ++k)
        for (unsigned v = 0; v < 256; ++v) {
            const unsigned prev = slices[k - 1][v];
            slices[k][v] = uint16_t(((prev << 8) & 0xFFFF) ^ table[prev >> 8]);
        }
    return slices;
}

// Constant-initialised, so they are ready before any static constructor runs.
constinit Crc16Table g_table = ComputeTable();
constinit Crc16Slices g_slices = ComputeSlices(ComputeTable());

}  // namespace

void InitCrc16Table()
{
    g_table = ComputeTable();
    g_slices = ComputeSlices(g_table);
}

uint16_t Crc16(const uint8_t* bytes, uint32_t count, uint16_t initial)
{
    unsigned crc = initial;
    const auto& t = g_slices;
    for (; count >= 8; count -= 8, bytes += 8) {
        crc = t[7][bytes[0] ^ (crc >> 8)] ^ t[6][bytes[1] ^ (crc & 0xFF)] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^
              t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    }
    for (uint32_t i = 0; i < count; ++i)
        crc = ((crc << 8) & 0xFFFF) ^ g_table[(crc >> 8) ^ bytes[i]];
    return uint16_t(crc);
}
