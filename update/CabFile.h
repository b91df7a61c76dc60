#pragma once
// The CAB-file container in region 0 of the OS image: a 724-byte header with the OS version and build and
// up to sixteen section entries, each with a checksum over its data, followed by the section data. The
// tool reads the headers and checks the sums; it never unpacks a section.
#include <array>
#include <cstdint>

class CBitStream;

struct CabSection
{
    std::array<uint8_t, 4> name{};  // printable characters; "CODE" marks the code section
    uint32_t offset = 0;            // of the stored data, from the start of the container
    uint32_t size = 0;              // unpacked size; the stored size when packedSize is 0
    uint32_t loadAddress = 0;
    uint32_t plainChecksum = 0;   // low 16 bits: ones' complement of Sum16 over the unpacked data
    uint32_t packedSize = 0;      // 0 when stored plain
    uint32_t packedChecksum = 0;  // low 16 bits: ones' complement of Sum16 over the stored bytes

    bool IsCode() const { return name == std::array<uint8_t, 4>{'C', 'O', 'D', 'E'}; }
};

struct CabHeader
{
    static constexpr unsigned kMaxSections = 16;

    uint16_t version = 0;  // OS version times 100
    uint8_t formatVersion = 0;
    uint8_t headerFlags = 0;
    uint16_t build = 0;
    uint16_t checksum = 0;  // ones' complement of Sum16 over header bytes 8..723
    std::array<uint8_t, 11> headerInfo{};
    uint8_t sectionCount = 0;
    std::array<CabSection, kMaxSections> sections{};
};

class CCabFile
{
public:
    static constexpr uint32_t kHeaderSize = 724;

    // Reads the header of the container at `container`, which owns `length` bytes (its region). A region
    // shorter than the header leaves it unread (and the container invalid).
    void Parse(const uint8_t* container, uint32_t length);

    // The header is sound, names exactly one code section among the sections in use, and the stored bytes
    // of every section in use lie inside the region and match their checksum.
    bool IsValid() const;

    uint16_t GetVersion() const { return m_header.version; }
    uint16_t GetBuild() const { return m_header.build; }
    uint8_t GetSectionCount() const { return m_header.sectionCount; }
    const CabSection& GetSection(unsigned index) const { return m_header.sections.at(index); }
    const CabHeader& GetHeader() const { return m_header; }

private:
    bool IsErased() const;
    bool HeaderChecksumMatches() const;
    bool HasOneCodeSection() const;
    bool SectionIsSound(const CabSection& section) const;
    void ReadSection(CBitStream& stream, CabSection& section);

    CabHeader m_header;
    const uint8_t* m_container = nullptr;
    uint32_t m_length = 0;
    bool m_read = false;
};
