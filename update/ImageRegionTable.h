#pragma once
// The table at the start of the OS image resource: four regions (start, length), each a big-endian pair of
// 32-bit values. Region 0 holds the CAB-file container; the others only take part in the overlap check.
#include <array>
#include <cstdint>

struct ImageRegion
{
    uint32_t start = 0;
    uint32_t length = 0;

    bool IsInUse() const { return start != 0xFFFFFFFF && length != 0 && length != 0xFFFFFFFF; }
};

class ImageRegionTable
{
public:
    static constexpr unsigned kRegionCount = 4;
    static constexpr uint32_t kSize = kRegionCount * 8;

    // Reads the four entries; a resource shorter than the table leaves them unread (and the table invalid).
    void Parse(const uint8_t* resource, uint32_t size);

    // At least one region in use, no two in use overlapping, and every one in use inside the resource.
    bool IsValid() const;

    uint32_t GetStart(unsigned index) const { return m_regions.at(index).start; }
    uint32_t GetLength(unsigned index) const { return m_regions.at(index).length; }
    bool IsInUse(unsigned index) const { return m_regions.at(index).IsInUse(); }
    const uint8_t* GetResource() const { return m_resource; }
    uint32_t GetResourceSize() const { return m_size; }

private:
    static bool Overlap(const ImageRegion& a, const ImageRegion& b);
    bool InsideResource(const ImageRegion& region) const;

    std::array<ImageRegion, kRegionCount> m_regions{};
    const uint8_t* m_resource = nullptr;
    uint32_t m_size = 0;
    bool m_read = false;
};
