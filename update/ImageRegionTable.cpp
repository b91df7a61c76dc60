/*
 * Decodes the image's region table and judges its layout; Parse must run first, because IsValid
 * works on the entries, the size and the read flag it leaves behind.
 */
#include "update/ImageRegionTable.h"

#include "protocol/BitStream.h"

void ImageRegionTable::Parse(const uint8_t* resource, uint32_t size)
{
    m_resource = resource;
    m_size = size;
    // Clears the entries of an earlier parse, so that a resource too short for the table cannot
    // leave old regions behind.
    m_regions = {};
    m_read = resource != nullptr && size >= kSize;
    if (!m_read)
        return;
    // The stream only reads; it covers the table and nothing behind it.
    CBitStream stream(const_cast<uint8_t*>(resource), kSize * 8);
    for (ImageRegion& region : m_regions) {
        region.start = stream.Read32();
        region.length = stream.Read32();
    }
}

bool ImageRegionTable::IsValid() const
{
    if (!m_read)
        return false;
    bool anyInUse = false;
    for (unsigned i = 0; i < kRegionCount; ++i) {
        anyInUse = anyInUse || m_regions[i].IsInUse();
        if (m_regions[i].IsInUse() && !InsideResource(m_regions[i]))
            return false;
        for (unsigned j = i + 1; j < kRegionCount; ++j) {
            if (Overlap(m_regions[i], m_regions[j]))
                return false;
        }
    }
    return anyInUse;
}

// Both ends inclusive; 64-bit so that no end wraps around.
bool ImageRegionTable::Overlap(const ImageRegion& a, const ImageRegion& b)
{
    if (!a.IsInUse() || !b.IsInUse())
        return false;
    const uint64_t aLast = uint64_t{a.start} + a.length - 1;
    const uint64_t bLast = uint64_t{b.start} + b.length - 1;
    // Start 0 with length 16 ends at 15, so a region starting at 16 may follow directly, while one
    // starting at 15 overlaps.
    return a.start <= bLast && b.start <= aLast;
}

bool ImageRegionTable::InsideResource(const ImageRegion& region) const
{
    // The sum is the first offset behind the region, so a region may end exactly at the resource's
    // end.
    return uint64_t{region.start} + region.length <= m_size;
}
