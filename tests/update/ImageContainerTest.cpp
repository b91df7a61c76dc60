// The OS image checks: the region table, the CAB-file header and its sections, and what the user is told.
// Every image lives in a heap block of exactly its size, so a read past its end fails under the address
// sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/update/RecordingProgress.h"
#include "update/CabFile.h"
#include "update/FormatVersion.h"
#include "update/ImageRegionTable.h"
#include "update/Sum16.h"
#include "update/ValidateOsImage.h"

namespace {

// Builds small images in memory, alters selected fields, and compares the progress calls made by
// ValidateOsImage with an expected list, order and wording included. TestImage starts out valid
// and lets a case overwrite single fields; Validate runs the check on a copy and hands back what
// was recorded. Failures fall into three groups with their own pair of texts: a bad region table,
// a region 0 that cannot hold the container, and a broken container. A case that alters summed
// header bytes has to call FixHeader afterwards, or the header checksum fails before the rule
// under test matters. Sum16, FormatVersion and ImageRegionTable are also tested directly.
constexpr uint32_t kTable = 32;
// 20 bytes of fixed fields plus 16 section entries of 44 bytes: 20 + 16 * 44 = 724.
constexpr uint32_t kHeader = 724;
constexpr uint32_t kEntries = 20;
constexpr uint32_t kEntry = 44;
constexpr uint32_t kData = 16;  // bytes of the code section

// A small image: the region table, a container in region 0 with one packed "CODE" section of kData bytes
// right behind the header, and nothing else. The helpers keep the checksums right unless a case breaks one.
class TestImage
{
public:
    // 32 + 724 + 16 = 772 bytes, zero-filled, so fields not set below stay 0.
    TestImage() : bytes(kTable + kHeader + kData, 0)
    {
        // Region 0 covers bytes 32 to 771, which is everything behind the table.
        SetRegion(0, kTable, kHeader + kData);
        for (unsigned i = 1; i < 4; ++i)
            SetRegion(i, 0, 0);
        Put16(At(0), 150);
        Byte(2) = 1;
        Put16(At(4), 720);
        Byte(19) = 1;
        SetName(0, "CODE");
        // Section offsets count from the container start, not the image start: offset 724 is image
        // byte 32 + 724 = 756.
        Put32(Entry(0, 4), kHeader);
        Put32(Entry(0, 8), 0x100);
        Put32(Entry(0, 12), 0x30000400);
        Put32(Entry(0, 20), kData);
        for (uint32_t i = 0; i < kData; ++i)
            bytes[kTable + kHeader + i] = static_cast<uint8_t>(0x11 * i);
        // Has to come last, since it sums the data and header bytes written above.
        FixSection(0);
    }

    // Writes one 8-byte table entry, start then length. Nothing is checked, so cases can store
    // impossible regions.
    void SetRegion(unsigned i, uint32_t start, uint32_t length)
    {
        Put32(&bytes[i * 8], start);
        Put32(&bytes[i * 8 + 4], length);
    }
    uint8_t& Byte(uint32_t headerOffset) { return *At(headerOffset); }
    uint8_t* At(uint32_t headerOffset) { return &bytes[kTable + headerOffset]; }
    // Field offsets used here: 0 name, 4 offset, 8 plain size, 16 plain checksum, 20 packed size,
    // 24 packed checksum.
    uint8_t* Entry(unsigned i, uint32_t field) { return At(kEntries + i * kEntry + field); }
    // Copies exactly four characters without the terminator, so the name must have at least four.
    void SetName(unsigned i, const char* name) { std::memcpy(Entry(i, 0), name, 4); }

    // Makes section i's packed checksum match its bytes, then the header checksum match the header.
    void FixSection(unsigned i)
    {
        // Uses the stored offset and packed size as they are, so both must lie inside the image.
        // Cases with out-of-range values call FixHeader alone.
        const uint32_t offset = Get32(Entry(i, 4));
        const uint32_t count = Get32(Entry(i, 20));
        // The default data sums to 0x11 * 120 = 0x07F8, so 0xFFFFF807 is stored. The upper half is
        // ones here but zero in the plain section test, and both images are expected to pass, so
        // only the low 16 bits may decide.
        Put32(Entry(i, 24), 0xFFFF0000u | static_cast<uint16_t>(~Sum16(At(offset), count, 0)));
        // The section checksum is itself part of the summed header, so the header follows it.
        FixHeader();
    }
    // Sums header bytes 8 to 723 and stores the complement at 6. Bytes 0 to 7 stay outside the
    // sum, so changing the version, the build or the format byte does not alter the result.
    void FixHeader() { Put16(At(6), static_cast<uint16_t>(~Sum16(At(8), kHeader - 8, 0))); }

    static void Put16(uint8_t* p, uint16_t v)
    {
        // High byte first: 150 is 0x0096 and becomes 00 96.
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    }
    static void Put32(uint8_t* p, uint32_t v)
    {
        Put16(p, uint16_t(v >> 16));
        Put16(p + 2, uint16_t(v));
    }
    // The first byte is widened before the shift, because a value of 0x80 or more shifted by 24
    // would not fit a signed int.
    static uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

    std::vector<uint8_t> bytes;
};

// Validates a copy of exactly `size` bytes of the image.
std::vector<std::string> Validate(const std::vector<uint8_t>& image, uint32_t size, bool* valid = nullptr)
{
    // Needs size <= image.size(); a smaller size cuts the image off at the end.
    std::vector<uint8_t> exact(image.begin(), image.begin() + size);
    exact.shrink_to_fit();
    test::RecordingProgress progress;
    // An empty vector may return any pointer from data(), so the empty resource is passed
    // explicitly as null.
    const auto version = ValidateOsImage(exact.empty() ? nullptr : exact.data(), size, &progress);
    if (valid)
        *valid = version.has_value();
    return progress.calls;
}

std::vector<std::string> Validate(const std::vector<uint8_t>& image)
{
    return Validate(image, static_cast<uint32_t>(image.size()));
}

// The texts are compared character by character, so their spelling has to match what is reported
// exactly.
const std::vector<std::string> kTableError = {"ShowStatus ERROR: Resource CAB-file does not validate.",
                                              "ShowMessage ERROR: Resource CAB-file does note validate."};
const std::vector<std::string> kParseError = {"ShowStatus ERROR: Resource CAB-file parse error.",
                                              "ShowMessage ERROR: Resource CAB-file parse error."};
const std::vector<std::string> kBroken = {
    "ShowStatus ERROR: OS BinFile seems broken. Checksum does not match.",
    "ShowMessage ERROR: OS BinFile seems broken. Checksum does not match."};

}  // namespace

TEST(Sum16, AddsBytesFromTheStartValueModulo65536)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    // 97 + 98 + 99 = 294 = 0x0126.
    EXPECT_EQ(Sum16(abc, 3, 0), 0x0126);
    EXPECT_EQ(static_cast<uint16_t>(~Sum16(abc, 3, 0)), 0xFED9);
    // With no bytes to add, the start value comes back unchanged.
    EXPECT_EQ(Sum16(abc, 0, 0x1234), 0x1234);
    // 0xFFFF + 0x0126 = 0x10125, of which the low 16 bits remain.
    EXPECT_EQ(Sum16(abc, 3, 0xFFFF), 0x0125);
    const std::vector<uint8_t> ff(1000, 0xFF);  // 255,000 wraps three times
    EXPECT_EQ(Sum16(ff.data(), 1000, 0), static_cast<uint16_t>(255000));
}

TEST(FormatVersion, ShowsTheBuildOnlyForOddVersions)
{
    // The last two digits go behind the point, and 150 is even, so build 720 is left out.
    EXPECT_EQ(FormatVersion(150, 720), "v1.50");
    EXPECT_EQ(FormatVersion(151, 801), "v1.51, build 801");
    // The part behind the point is padded to two digits.
    EXPECT_EQ(FormatVersion(0, 0), "v0.00");
    EXPECT_EQ(FormatVersion(65535, 65535), "v655.35, build 65535");
}

TEST(ImageRegionTable, ReadsFourBigEndianEntries)
{
    TestImage image;
    // Eight different bytes reveal any swapped order. The region lies far outside the image, which
    // is fine because this case only reads values back and never asks IsValid.
    image.SetRegion(1, 0x01020304, 0x05060708);
    ImageRegionTable table;
    table.Parse(image.bytes.data(), static_cast<uint32_t>(image.bytes.size()));
    EXPECT_EQ(table.GetStart(0), kTable);
    EXPECT_EQ(table.GetLength(0), kHeader + kData);
    EXPECT_EQ(table.GetStart(1), 0x01020304u);
    EXPECT_EQ(table.GetLength(1), 0x05060708u);
    EXPECT_FALSE(table.IsInUse(3));
}

// Regions are checked against a resource large enough for all of them.
TEST(ImageRegionTable, ValidWithoutOverlapAndWithARegionInUse)
{
    struct Case
    {
        std::vector<std::pair<uint32_t, uint32_t>> regions;
        bool valid;
    };
    // A region of length L covers start to start + L - 1: 0x20 with 0x10 ends at 0x2F and leaves
    // 0x30 free, while 0x11 takes 0x30 as well. An entry counts as unused when its length is 0 or
    // when its start or length is 0xFFFFFFFF.
    const Case cases[] = {
        {{{0x20, 0x10}, {0x30, 0x10}, {0, 0}, {0, 0}}, true},
        {{{0x20, 0x11}, {0x30, 0x10}, {0, 0}, {0, 0}}, false},  // last byte of one is first of the other
        {{{0x30, 0x10}, {0x20, 0x11}, {0, 0}, {0, 0}}, false},
        {{{0x20, 0x100}, {0x30, 0x10}, {0, 0}, {0, 0}}, false},  // one inside the other
        {{{0x20, 0x10}, {0, 0}, {0, 0}, {0x2F, 1}}, false},
        {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, false},  // nothing in use
        {{{0xFFFFFFFF, 0x10}, {0x20, 0xFFFFFFFF}, {0x20, 0}, {0, 0}}, false},
        {{{0xFFFFFFFF, 0x10}, {0x20, 0x10}, {0x20, 0}, {0x20, 0xFFFFFFFF}},
         true},  // unused ones never overlap
        {{{0x20, 0x10}, {0x20, 0x10}, {0, 0}, {0, 0}}, false},
    };
    // The furthest region in use ends at 0x20 + 0x100 = 0x120, below 0x200, so no case fails
    // merely for leaving the resource.
    std::vector<uint8_t> resource(0x200, 0);
    for (const Case& c : cases) {
        for (unsigned i = 0; i < 4; ++i) {
            TestImage::Put32(&resource[i * 8], c.regions[i].first);
            TestImage::Put32(&resource[i * 8 + 4], c.regions[i].second);
        }
        ImageRegionTable table;
        table.Parse(resource.data(), static_cast<uint32_t>(resource.size()));
        EXPECT_EQ(table.IsValid(), c.valid)
            << "first regions " << std::hex << c.regions[0].first << "," << c.regions[0].second << " "
            << c.regions[1].first << "," << c.regions[1].second;
    }
}

TEST(ValidateOsImage, SoundImageShowsItsVersion)
{
    TestImage image;
    bool valid = false;
    EXPECT_EQ(Validate(image.bytes, static_cast<uint32_t>(image.bytes.size()), &valid),
              std::vector<std::string>{"ShowOsInfo v1.50"});
    EXPECT_TRUE(valid);

    // An odd version makes the build appear in the text. This half calls ValidateOsImage directly
    // because Validate returns only the calls and a flag, not the version and build numbers.
    TestImage::Put16(image.At(0), 151);
    TestImage::Put16(image.At(4), 801);
    image.FixHeader();
    std::vector<uint8_t> exact = image.bytes;
    test::RecordingProgress progress;
    const auto version = ValidateOsImage(exact.data(), static_cast<uint32_t>(exact.size()), &progress);
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->version, 151);
    EXPECT_EQ(version->build, 801);
    EXPECT_EQ(progress.calls, std::vector<std::string>{"ShowOsInfo v1.51, build 801"});
}

TEST(ValidateOsImage, PlainSectionIsCheckedOverItsSize)
{
    TestImage image;
    // A packed size of 0 switches the check to the plain size at 8 and the plain checksum at 16.
    // The packed checksum is cleared too, so it cannot be what makes the image pass.
    TestImage::Put32(image.Entry(0, 20), 0);     // not packed
    TestImage::Put32(image.Entry(0, 8), kData);  // plain size
    TestImage::Put32(image.Entry(0, 24), 0);
    const uint16_t sum = static_cast<uint16_t>(~Sum16(image.At(kHeader), kData, 0));
    TestImage::Put32(image.Entry(0, 16), sum);
    image.FixHeader();
    EXPECT_EQ(Validate(image.bytes), std::vector<std::string>{"ShowOsInfo v1.50"});

    // One flipped bit turns 0xF807 into 0xF806. The header is then made right again, which leaves
    // the section as the only mismatch.
    TestImage::Put32(image.Entry(0, 16), sum ^ 1);
    image.FixHeader();
    EXPECT_EQ(Validate(image.bytes), kBroken);
}

TEST(ValidateOsImage, BadTableGivesBothValidateTexts)
{
    TestImage none;
    none.SetRegion(0, 0, 0);
    EXPECT_EQ(Validate(none.bytes), kTableError);

    TestImage overlap;
    // Bytes 42 to 45 lie inside region 0, which spans 32 to 771.
    overlap.SetRegion(1, kTable + 10, 4);
    EXPECT_EQ(Validate(overlap.bytes), kTableError);
}

TEST(ValidateOsImage, Region0AtTheStartIsAParseError)
{
    TestImage image;
    image.SetRegion(0, 0, 0x10);  // valid as a table, but it would put the container over the table
    EXPECT_EQ(Validate(image.bytes), kParseError);
}

// Each rule of the container, broken alone, gives the same text.
TEST(ValidateOsImage, BrokenContainerGivesTheChecksumText)
{
    struct Case
    {
        const char* what;
        std::function<void(TestImage&)> breakIt;
    };
    const Case cases[] = {
        {"erased header", [](TestImage& i) { std::memset(i.At(0), 0xFF, 8); }},
        {"header checksum", [](TestImage& i) { i.Byte(6) ^= 0x01; }},
        {"byte behind the checksum", [](TestImage& i) { i.Byte(8) ^= 0x01; }},
        {"format version 2",
         [](TestImage& i) {
             i.Byte(2) = 2;
             i.FixHeader();
         }},
        {"format version 0",
         [](TestImage& i) {
             i.Byte(2) = 0;
             i.FixHeader();
         }},
        {"no code section",
         [](TestImage& i) {
             i.SetName(0, "DATA");
             i.FixHeader();
         }},
        {"no section at all",
         [](TestImage& i) {
             // Entry 0 is still filled in, but a count of 0 means it must not be used.
             i.Byte(19) = 0;
             i.FixHeader();
         }},
        {"code only beyond the count",
         [](TestImage& i) {
             // The count stays 1, so the CODE entry in slot 1 must not satisfy the search for a
             // code section.
             i.SetName(0, "DATA");
             i.SetName(1, "CODE");
             TestImage::Put32(i.Entry(1, 12), 0x1000);
             i.FixHeader();
         }},
        {"two code sections",
         [](TestImage& i) {
             // The copied entry points at the same bytes with the same checksum, so section 1 is
             // sound by itself and only the repeated name is wrong.
             std::memcpy(i.Entry(1, 0), i.Entry(0, 0), kEntry);
             i.Byte(19) = 2;
             i.FixHeader();
         }},
        {"control character in a name",
         [](TestImage& i) {
             std::memcpy(i.Entry(1, 0), i.Entry(0, 0), kEntry);
             i.SetName(1, "DA\tA");
             i.Byte(19) = 2;
             i.FixHeader();
         }},
        {"character above 0x7E in a name",
         [](TestImage& i) {
             std::memcpy(i.Entry(1, 0), i.Entry(0, 0), kEntry);
             // 0x7F is the first value above the allowed range.
             i.SetName(1, "DAT\x7F");
             i.Byte(19) = 2;
             i.FixHeader();
         }},
        {"section checksum", [](TestImage& i) { i.At(kHeader)[3] ^= 0x40; }},
    };
    for (const Case& c : cases) {
        // A fresh image for each case keeps one breakage from leaking into the next.
        TestImage image;
        c.breakIt(image);
        EXPECT_EQ(Validate(image.bytes), kBroken) << c.what;
    }
}

TEST(ValidateOsImage, SecondSectionIsCheckedToo)
{
    TestImage image;
    // Both sections describe the same 16 bytes, and the image still counts as valid, so shared
    // data is accepted.
    std::memcpy(image.Entry(1, 0), image.Entry(0, 0), kEntry);
    image.SetName(1, "DATA");
    image.Byte(19) = 2;
    image.FixHeader();
    EXPECT_EQ(Validate(image.bytes), std::vector<std::string>{"ShowOsInfo v1.50"});

    // The low half no longer matches 0xF807, while section 0 stays correct, so stopping after the
    // first section would miss this.
    TestImage::Put32(image.Entry(1, 24), 0x1234);
    image.FixHeader();
    EXPECT_EQ(Validate(image.bytes), kBroken);
}

// Anything that points outside the resource or the region makes the image invalid; nothing is read there.
TEST(ValidateOsImage, OutOfBoundsIsInvalidWithoutReadingThere)
{
    TestImage image;
    const uint32_t size = static_cast<uint32_t>(image.bytes.size());

    // Below 32 bytes not even the region table is complete; size 0 also covers the null pointer.
    for (uint32_t shorter : {0u, 1u, 31u})
        EXPECT_EQ(Validate(image.bytes, shorter), kTableError) << "resource of " << shorter << " bytes";
    EXPECT_EQ(Validate(image.bytes, kTable), kTableError) << "table alone; region 0 lies behind it";
    // Region 0 ends at 32 + 740 = 772, but only 771 bytes are passed.
    EXPECT_EQ(Validate(image.bytes, size - 1), kTableError) << "region 0 reaches one byte past the end";

    struct Case
    {
        const char* what;
        std::function<void(TestImage&)> breakIt;
        // A reference is enough because the expected lists live at namespace scope and outlast the
        // cases.
        const std::vector<std::string>& text;
    };
    // Two table cases defeat a plain 32-bit end check: 0xFFFFFF00 + 0x100 wraps to 0 and 32 +
    // 0xFFFFFFF0 wraps to 16, both below the resource size.
    const Case cases[] = {
        {"region 0 far past the end", [](TestImage& i) { i.SetRegion(0, 0xFFFFFF00, 0x100); }, kTableError},
        {"region 0 length wraps", [](TestImage& i) { i.SetRegion(0, kTable, 0xFFFFFFF0); }, kTableError},
        {"another region past the end", [](TestImage& i) { i.SetRegion(2, 0x100000, 0x10); }, kTableError},
        {"region 0 unused, region 1 in use",
         [](TestImage& i) {
             // Region 1 keeps the table valid, so the check gets past it and fails on the missing
             // region 0.
             i.SetRegion(0, 0xFFFFFFFF, 0xFFFFFFFF);
             i.SetRegion(1, kTable, 4);
         },
         kParseError},
        {"header longer than region 0", [](TestImage& i) { i.SetRegion(0, kTable, kHeader - 1); }, kBroken},
        {"section past region 0",
         [](TestImage& i) {
             // 17 bytes from offset 724 end at 741, one past the region length of 740. FixSection
             // would itself read past the image here, so only the header is fixed.
             TestImage::Put32(i.Entry(0, 20), kData + 1);
             i.FixHeader();
         },
         kBroken},
        {"section offset past region 0",
         [](TestImage& i) {
             TestImage::Put32(i.Entry(0, 4), kHeader + kData + 1);
             TestImage::Put32(i.Entry(0, 20), 0);
             TestImage::Put32(i.Entry(0, 8), 0);
             i.FixHeader();
         },
         kBroken},
        {"section offset and size wrap 32 bits",
         [](TestImage& i) {
             // 0xFFFFFFF8 + 0x10 wraps to 8, which would look like an end inside the region.
             TestImage::Put32(i.Entry(0, 4), 0xFFFFFFF8);
             TestImage::Put32(i.Entry(0, 20), 0x10);
             i.FixHeader();
         },
         kBroken},
        {"plain section past region 0",
         [](TestImage& i) {
             // Packed size 0 selects the plain size, and 724 + 0xFFFFFFFF wraps to 723, again
             // seemingly inside.
             TestImage::Put32(i.Entry(0, 20), 0);
             TestImage::Put32(i.Entry(0, 8), 0xFFFFFFFF);
             i.FixHeader();
         },
         kBroken},
        {"17 sections",
         [](TestImage& i) {
             // Entry 17 would start at 20 + 16 * 44 = 724, right behind the header.
             i.Byte(19) = 17;
             i.FixHeader();
         },
         kBroken},
        {"255 sections",
         [](TestImage& i) {
             i.Byte(19) = 255;
             i.FixHeader();
         },
         kBroken},
    };
    for (const Case& c : cases) {
        TestImage broken;
        c.breakIt(broken);
        EXPECT_EQ(Validate(broken.bytes), c.text) << c.what;
    }

    TestImage cut;  // region 0 ends with the resource, one byte short of a header
    // In the earlier short-region case the missing header byte still exists in the resource. Here
    // the resource is cut to 755 bytes as well, so reading a whole header would leave the heap
    // block.
    cut.SetRegion(0, kTable, kHeader - 1);
    EXPECT_EQ(Validate(cut.bytes, kTable + kHeader - 1), kBroken) << "header past the resource end";
}

TEST(ValidateOsImage, EmptySectionAtTheRegionEndIsInside)
{
    TestImage image;
    // Offset 740 equals the region length, which is allowed only because the section takes no
    // bytes.
    TestImage::Put32(image.Entry(0, 4), kHeader + kData);  // zero bytes right at the end
    TestImage::Put32(image.Entry(0, 20), 0);
    TestImage::Put32(image.Entry(0, 8), 0);
    // The sum over nothing is 0, so its complement 0xFFFF is the matching checksum.
    TestImage::Put32(image.Entry(0, 16), 0xFFFF);  // ~0
    image.FixHeader();
    EXPECT_EQ(Validate(image.bytes), std::vector<std::string>{"ShowOsInfo v1.50"});
}

TEST(ValidateOsImage, ReportsNothingWithoutAProgress)
{
    TestImage image;
    // The progress pointer is optional: the returned value alone tells whether the image is valid,
    // for success and failure alike.
    EXPECT_TRUE(ValidateOsImage(image.bytes.data(), static_cast<uint32_t>(image.bytes.size()), nullptr));
    image.Byte(6) ^= 1;
    EXPECT_FALSE(ValidateOsImage(image.bytes.data(), static_cast<uint32_t>(image.bytes.size()), nullptr));
}
