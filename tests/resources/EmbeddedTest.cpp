// The files compiled into the executable: the OS image with the values it must carry, the logo and the
// icon in the formats the window loads, and the resource table that finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "protocol/Crc16.h"
#include "resources/Embedded.h"
#include "update/CabFile.h"
#include "update/ImageRegionTable.h"
#include "update/ValidateOsImage.h"

namespace {

// Reads a little-endian value at any alignment. The top byte is widened to unsigned before the
// shift, because as an int a byte of 0x80 or more would be shifted into the sign bit.
uint32_t Le32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

TEST(EmbeddedOsImage, CarriesItsRegionTableAndContainer)
{
    const auto image = resources::OsImage();
    ASSERT_EQ(image.size(), 12582912u);

    ImageRegionTable regions;
    regions.Parse(image.data(), static_cast<uint32_t>(image.size()));
    ASSERT_TRUE(regions.IsValid());
    // Region 0 ends where region 1 starts: 0x20 + 0x6C874 = 0x6C894. Region 2 runs to the end of
    // the image, 0x200000 + 0xA00000 = 0xC00000, and region 3 is unused.
    const uint32_t expected[4][2] = {{0x20, 0x6C874}, {0x6C894, 0x29C2A}, {0x200000, 0xA00000}, {0, 0}};
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(regions.GetStart(i), expected[i][0]) << "region " << i;
        EXPECT_EQ(regions.GetLength(i), expected[i][1]) << "region " << i;
    }

    CCabFile cab;
    // The container is region 0, so its start and length repeat the first row above. Offsets
    // inside it count from its own start, not from the start of the image.
    cab.Parse(image.data() + 0x20, 0x6C874);
    ASSERT_TRUE(cab.IsValid());
    EXPECT_EQ(cab.GetVersion(), 150);
    EXPECT_EQ(cab.GetHeader().formatVersion, 1);
    EXPECT_EQ(cab.GetBuild(), 720);
    ASSERT_EQ(cab.GetSectionCount(), 1);
    const CabSection& code = cab.GetSection(0);
    EXPECT_TRUE(code.IsCode());
    EXPECT_EQ(code.offset, 0x2D4u);
    EXPECT_EQ(code.size, 0xF9770u);
    EXPECT_EQ(code.loadAddress, 0x30000400u);
    EXPECT_EQ(code.packedSize, 0x6C59Fu);
    EXPECT_EQ(code.packedChecksum, 0xFDB64765u);

    const auto validated = ValidateOsImage(image.data(), static_cast<uint32_t>(image.size()), nullptr);
    ASSERT_TRUE(validated.has_value());
    EXPECT_EQ(validated->version, 150);
    EXPECT_EQ(validated->build, 720);
}

TEST(EmbeddedOsImage, IsErasedBehindTheCodeAndTheSameOnEveryBuild)
{
    const auto image = resources::OsImage();
    ASSERT_EQ(image.size(), 12582912u);
    // Container start, section offset and packed size add up to 0x6C893, the first byte behind the
    // packed code. The regions after it hold erased flash only.
    const uint32_t codeEnd = 0x20 + 0x2D4 + 0x6C59F;
    EXPECT_TRUE(std::all_of(image.begin() + codeEnd, image.end(), [](unsigned char b) { return b == 0xFF; }));
    // The generator is deterministic: pin the whole content.
    EXPECT_EQ(Crc16(image.data(), static_cast<uint32_t>(image.size()), 0xFFFF), 0xA615);
}

TEST(EmbeddedLogo, IsA353By61BitmapWithA256ColourPalette)
{
    const auto logo = resources::Logo();
    // 54 header bytes, 256 palette entries of 4 bytes and 61 rows of 356 bytes, since a bitmap
    // pads its 353-byte rows to a multiple of four: 54 + 1024 + 21716 = 22794.
    ASSERT_EQ(logo.size(), 22794u);
    EXPECT_EQ(std::string(logo.begin(), logo.begin() + 2), "BM");
    EXPECT_EQ(Le32(&logo[2]), 22794u);
    EXPECT_EQ(Le32(&logo[18]), 353u);
    EXPECT_EQ(Le32(&logo[22]), 61u);
    // Offset 28 of a bitmap file holds the bits per pixel, and offset 46 below the number of
    // palette colours.
    EXPECT_EQ(Le16(&logo[28]), 8);
    EXPECT_EQ(Le32(&logo[46]), 256u);
}

TEST(EmbeddedIcon, HoldsEverySizeAndDepth)
{
    const auto icon = resources::AppIcon();
    ASSERT_GE(icon.size(), 6u);
    ASSERT_EQ(Le16(&icon[2]), 1) << "an icon file";
    ASSERT_EQ(Le16(&icon[4]), 13);
    const std::pair<int, int> expected[13] = {{48, 4},  {32, 4},  {24, 4}, {16, 4},   {48, 8},
                                              {32, 8},  {24, 8},  {16, 8}, {128, 32}, {64, 32},
                                              {32, 32}, {24, 32}, {16, 32}};
    for (unsigned i = 0; i < 13; ++i) {
        // An icon file has a 6-byte header and then 16 bytes per image: width in byte 0, bits per
        // pixel at 6, data size at 8 and data offset at 12.
        const unsigned char* entry = &icon[6 + 16 * i];
        EXPECT_EQ(entry[0], expected[i].first) << "image " << i;
        EXPECT_EQ(Le16(entry + 6), expected[i].second) << "image " << i;
        // The sum is formed in 64 bits; in 32 bits a large offset could wrap around and pass the
        // check.
        EXPECT_LE(uint64_t{Le32(entry + 12)} + Le32(entry + 8), icon.size()) << "image " << i;
    }
}

TEST(EmbeddedLayout, IsTheXrcDocumentWithTheWindowsPanel)
{
    const auto layout = resources::Layout();
    const std::string text(layout.begin(), layout.end());
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this line.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"windows-1252\"?>", 0), 0u);
    EXPECT_NE(text.find("<resource version=\"2.3.0.1\""), std::string::npos);
    EXPECT_NE(text.find("name=\"ID_PANEL\" subclass=\"myXRCPanel\""), std::string::npos);
    EXPECT_NE(text.find("<bitmap>logo.bmp</bitmap>"), std::string::npos);
}

TEST(EmbeddedTable, FindsTheImageAndTheIcon)
{
    const auto image = resources::Table().Find("BIN", 101);
    EXPECT_EQ(image.status, platform::ResourceStatus::Found);
    // Equal pointers, not just equal bytes: the table hands out the same storage as OsImage.
    EXPECT_EQ(image.data, resources::OsImage().data());
    EXPECT_EQ(image.size, resources::OsImage().size());
    const auto icon = resources::Table().Find("ICON", "APPICON");
    EXPECT_EQ(icon.status, platform::ResourceStatus::Found);
    EXPECT_EQ(icon.size, resources::AppIcon().size());
    EXPECT_EQ(resources::Table().Find("BIN", 102).status, platform::ResourceStatus::NotFound);
    // The type is part of the key: 101 exists, but under BIN.
    EXPECT_EQ(resources::Table().Find("ICON", 101).status, platform::ResourceStatus::NotFound);
}
