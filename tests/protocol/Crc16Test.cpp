#include "protocol/Crc16.h"

#include <gtest/gtest.h>

#include <cstring>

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
    EXPECT_EQ(Crc16(nullptr, 0, 0x1234), 0x1234);
}

TEST(Crc16, ContinuesFromAnInitialValue)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>("123456789");
    EXPECT_EQ(Crc16(bytes + 4, 5, Crc16(bytes, 4, 0xFFFF)), 0x29B1);
}

TEST(Crc16, ShortestFrameChecksum)
{
    const uint8_t header[16] = {0, 0, 0, 0x12, 0, 0, 0, 7};
    EXPECT_EQ(Crc16(header, 16, 0xFFFF), 0x47D3);
}

TEST(Crc16, ReinitialisingChangesNothing)
{
    InitCrc16Table();
    EXPECT_EQ(CrcOf("123456789"), 0x29B1);
}

}  // namespace
