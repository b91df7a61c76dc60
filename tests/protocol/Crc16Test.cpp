/*
 * Pins the 16-bit CRC with fixed check values, then compares it with a plain bit-by-bit
 * computation over many lengths, start offsets and initial values. The initial value is a
 * parameter, so a checksum can be carried on across pieces of data.
 */
#include "protocol/Crc16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint16_t CrcOf(const char* text)
{
    return Crc16(reinterpret_cast<const uint8_t*>(text), uint32_t(std::strlen(text)), 0xFFFF);
}

TEST(Crc16, KnownCheckValues)
{
    EXPECT_EQ(CrcOf("123456789"), 0x29B1);
    EXPECT_EQ(CrcOf("abc"), 0x514A);
    EXPECT_EQ(CrcOf(""), 0xFFFF);
    // With no bytes to process the initial value comes back unchanged, and the pointer may be
    // null.
    EXPECT_EQ(Crc16(nullptr, 0, 0x1234), 0x1234);
}

TEST(Crc16, ContinuesFromAnInitialValue)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(Crc16(bytes + 4, 5, Crc16(bytes, 4, 0xFFFF)), 0x29B1);
}

TEST(Crc16, ShortestFrameChecksum)
{
    // The length field 0x12 is 18: these 16 header bytes plus the two CRC bytes that would follow.
    const uint8_t header[16] = {0, 0, 0, 0x12, 0, 0, 0, 7};
    EXPECT_EQ(Crc16(header, 16, 0xFFFF), 0x47D3);
}

// The rule itself, one byte and one bit at a time, against the table-driven version at every length and
// alignment around its eight-byte steps.
TEST(Crc16, MatchesTheBitwiseRule)
{
    auto bitwise = [](const uint8_t* bytes, uint32_t count, uint16_t crc) {
        for (uint32_t i = 0; i < count; ++i) {
            crc ^= uint16_t(bytes[i] << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        return crc;
    };
    std::vector<uint8_t> data(100);
    uint32_t seed = 12345;
    for (uint8_t& b : data) {
        // A fixed seed gives the same bytes on each run, so a failure can be repeated.
        seed = seed * 1103515245 + 12345;
        b = uint8_t(seed >> 16);
    }
    for (uint32_t start = 0; start < 8; ++start)
        for (uint32_t count = 0; start + count <= data.size(); ++count)
            for (uint16_t initial : {uint16_t(0xFFFF), uint16_t(0), uint16_t(0x1D0F)})
                ASSERT_EQ(Crc16(data.data() + start, count, initial),
                          bitwise(data.data() + start, count, initial))
                    << start << "+" << count;
}

TEST(Crc16, ReinitialisingChangesNothing)
{
    // Building the table a second time must yield the same entries.
    InitCrc16Table();
    EXPECT_EQ(CrcOf("123456789"), 0x29B1);
}

}  // namespace
