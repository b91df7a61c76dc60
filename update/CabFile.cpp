/*
 * Copies the container's header out of a big-endian byte layout, then judges it in a separate
 * step. Parse keeps only a pointer to the container, and IsValid goes back through it to sum the
 * header and section bytes, so that memory must stay alive and unchanged between the two calls.
 */
#include "update/CabFile.h"

#include <algorithm>
#include <span>

#include "protocol/BitStream.h"
#include "update/Sum16.h"

namespace {

constexpr uint32_t kChecksummedFrom = 8;  // the header checksum covers the bytes behind it
constexpr uint32_t kNoCode = 0xFFFFFFFF;

bool MatchesChecksum(const uint8_t* bytes, uint32_t count, uint32_t checksum)
{
    // Only the low 16 bits count: a stored 0xFDB64765 is compared as 0x4765, which a byte sum of
    // 0xB89A yields.
    return static_cast<uint16_t>(~Sum16(bytes, count, 0)) == static_cast<uint16_t>(checksum);
}

}  // namespace

void CCabFile::Parse(const uint8_t* container, uint32_t length)
{
    m_container = container;
    m_length = length;
    // Clears what an earlier Parse left, so a region that is too short shows zeros and not the old
    // version.
    m_header = {};
    m_read = container != nullptr && length >= kHeaderSize;
    if (!m_read)
        return;
    // The stream only reads; it covers the header and nothing behind it.
    CBitStream stream(const_cast<uint8_t*>(container), kHeaderSize * 8);
    m_header.version = stream.Read16();
    m_header.formatVersion = stream.Read8();
    m_header.headerFlags = stream.Read8();
    m_header.build = stream.Read16();
    m_header.checksum = stream.Read16();
    for (uint8_t& byte : m_header.headerInfo)
        byte = stream.Read8();
    m_header.sectionCount = stream.Read8();
    // Every entry is read, whatever sectionCount says: 20 + 16 * 44 = 724 bytes, exactly the
    // stream's length.
    for (CabSection& section : m_header.sections)
        ReadSection(stream, section);
}

void CCabFile::ReadSection(CBitStream& stream, CabSection& section)
{
    for (uint8_t& c : section.name)
        c = stream.Read8();
    section.offset = stream.Read32();
    section.size = stream.Read32();
    section.loadAddress = stream.Read32();
    section.plainChecksum = stream.Read32();
    section.packedSize = stream.Read32();
    section.packedChecksum = stream.Read32();
    // Positions count bits. The fields above take 28 bytes, and these 16 complete the 44-byte
    // entry so that the next one starts in the right place.
    stream.SetPos(stream.GetPos() + 16 * 8);  // reserved
}

bool CCabFile::IsValid() const
{
    // m_read must come first: the checks after it read through m_container, which may be null or
    // too short.
    if (!m_read || IsErased() || !HeaderChecksumMatches() || m_header.formatVersion != 1)
        return false;
    // The header holds sixteen entries: a larger count would send the checks into the section data.
    if (m_header.sectionCount > CabHeader::kMaxSections || !HasOneCodeSection())
        return false;
    const auto inUse = std::span(m_header.sections).first(m_header.sectionCount);
    return std::all_of(inUse.begin(), inUse.end(), [this](const CabSection& s) { return SectionIsSound(s); });
}

bool CCabFile::IsErased() const
{
    return std::all_of(m_container, m_container + kChecksummedFrom, [](uint8_t b) { return b == 0xFF; });
}

bool CCabFile::HeaderChecksumMatches() const
{
    return MatchesChecksum(m_container + kChecksummedFrom, kHeaderSize - kChecksummedFrom, m_header.checksum);
}

bool CCabFile::HasOneCodeSection() const
{
    uint32_t codeAddress = kNoCode;
    for (unsigned i = 0; i < m_header.sectionCount; ++i) {
        if (!m_header.sections[i].IsCode())
            continue;
        if (codeAddress != kNoCode)
            return false;  // a second code section
        codeAddress = m_header.sections[i].loadAddress;
    }
    return codeAddress != kNoCode;
}

bool CCabFile::SectionIsSound(const CabSection& section) const
{
    if (!std::all_of(section.name.begin(), section.name.end(),
                     [](uint8_t c) { return c >= 0x20 && c <= 0x7E; }))
        return false;
    const bool packed = section.packedSize != 0;
    // A packed section is summed as stored; its plainChecksum is not checked.
    const uint32_t count = packed ? section.packedSize : section.size;
    const uint32_t checksum = packed ? section.packedChecksum : section.plainChecksum;
    // Added in 64 bits, because in 32 bits an offset of 0xFFFFFFFF plus 2 would wrap to 1 and
    // pass.
    if (uint64_t{section.offset} + count > m_length)
        return false;  // the stored bytes would reach past the region
    return MatchesChecksum(m_container + section.offset, count, checksum);
}
