// Writes the OS image that the tool carries: a 12 MiB resource with its region table, a CAB-file container
// with one packed "CODE" section, and 0xFF everywhere else (erased flash). The section bytes come from a
// fixed pseudo-random sequence, so every build writes the same file.
//
// usage: velmar-make-os-image <output file>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kImageSize = 12 * 1024 * 1024;

struct Region
{
    uint32_t start;
    uint32_t length;
};
constexpr std::array<Region, 4> kRegions{{{0x20, 0x6C874}, {0x6C894, 0x29C2A}, {0x200000, 0xA00000}, {0, 0}}};

constexpr uint32_t kHeaderSize = 724;
constexpr uint32_t kSectionEntrySize = 44;
constexpr uint32_t kSectionTableOffset = 20;
constexpr uint16_t kVersion = 150;
constexpr uint16_t kBuild = 720;

// The one section: packed code, stored right behind the header.
constexpr uint32_t kCodeOffset = 0x2D4;
constexpr uint32_t kCodeSize = 0xF9770;
constexpr uint32_t kCodeLoadAddress = 0x30000400;
constexpr uint32_t kCodePlainChecksum = 0xFFFF5A3C;  // of the unpacked code, which the tool never sees
constexpr uint32_t kCodePackedSize = 0x6C59F;
constexpr uint32_t kCodePackedChecksum = 0xFDB64765;

void Put16(std::vector<uint8_t>& image, uint32_t at, uint16_t value)
{
    image[at] = static_cast<uint8_t>(value >> 8);
    image[at + 1] = static_cast<uint8_t>(value);
}

void Put32(std::vector<uint8_t>& image, uint32_t at, uint32_t value)
{
    Put16(image, at, static_cast<uint16_t>(value >> 16));
    Put16(image, at + 2, static_cast<uint16_t>(value));
}

uint16_t Sum(const std::vector<uint8_t>& image, uint32_t at, uint32_t count)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        sum += image[at + i];
    return static_cast<uint16_t>(sum);
}

// Fills the packed code with a fixed sequence whose byte sum makes the checksum come out as stored: the
// checksum is the ones' complement of the sum, so the last bytes top the sum up to its complement.
void WritePackedCode(std::vector<uint8_t>& image, uint32_t at)
{
    constexpr uint32_t kTail = 260;  // 260 * 255 covers any difference modulo 65,536
    uint32_t state = 0x9E3779B9;
    for (uint32_t i = 0; i < kCodePackedSize - kTail; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[at + i] = static_cast<uint8_t>(state >> 24);
    }
    for (uint32_t i = kCodePackedSize - kTail; i < kCodePackedSize; ++i)
        image[at + i] = 0;
    const uint16_t wanted = static_cast<uint16_t>(~kCodePackedChecksum);
    uint32_t missing = static_cast<uint16_t>(wanted - Sum(image, at, kCodePackedSize));
    for (uint32_t i = kCodePackedSize - kTail; i < kCodePackedSize && missing > 0; ++i) {
        const uint32_t add = missing < 255 ? missing : 255;
        image[at + i] = static_cast<uint8_t>(add);
        missing -= add;
    }
}

void WriteContainer(std::vector<uint8_t>& image, uint32_t base)
{
    Put16(image, base + 0, kVersion);
    image[base + 2] = 1;  // container layout version
    image[base + 3] = 0;  // header flags
    Put16(image, base + 4, kBuild);
    for (uint32_t i = 8; i < 19; ++i)
        image[base + i] = 0;  // header info
    image[base + 19] = 1;     // section count

    const uint32_t entry = base + kSectionTableOffset;
    image[entry + 0] = 'C';
    image[entry + 1] = 'O';
    image[entry + 2] = 'D';
    image[entry + 3] = 'E';
    Put32(image, entry + 4, kCodeOffset);
    Put32(image, entry + 8, kCodeSize);
    Put32(image, entry + 12, kCodeLoadAddress);
    Put32(image, entry + 16, kCodePlainChecksum);
    Put32(image, entry + 20, kCodePackedSize);
    Put32(image, entry + 24, kCodePackedChecksum);
    for (uint32_t i = 28; i < kSectionEntrySize; ++i)
        image[entry + i] = 0;  // reserved
    // The fifteen unused entries stay erased.

    WritePackedCode(image, base + kCodeOffset);
    Put16(image, base + 6, static_cast<uint16_t>(~Sum(image, base + 8, kHeaderSize - 8)));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> image(kImageSize, 0xFF);
    for (uint32_t i = 0; i < kRegions.size(); ++i) {
        Put32(image, i * 8, kRegions[i].start);
        Put32(image, i * 8 + 4, kRegions[i].length);
    }
    WriteContainer(image, kRegions[0].start);

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
