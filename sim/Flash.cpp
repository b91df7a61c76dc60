/*
 * Models flash over a private memory mapping, with a fill mark per block that says how far it has
 * been programmed. Program runs Check over the whole range before it touches a byte, then moves
 * the marks; Erase sets a mark back to 0. Blocks start with the mark at blockSize, so they must be
 * erased before their first write.
 */
#include "sim/Flash.h"

#include <algorithm>
#include <cstring>

#include <sys/mman.h>

namespace sim {

namespace {

// Memory straight from the system: zeroed, each page mapped only when first written, and in huge pages
// where the system offers them (a few faults for a region instead of one per 4 KiB).
std::uint8_t* MapZeroed(std::size_t size)
{
    void* bytes = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not as null; returning null lets the callers simply test
    // m_bytes.
    if (bytes == MAP_FAILED)
        return nullptr;
    ::madvise(bytes, size, MADV_HUGEPAGE);
    return static_cast<std::uint8_t*>(bytes);
}

}  // namespace

void CFlash::Unmap::operator()(std::uint8_t* bytes) const
{
    ::munmap(bytes, size);
}

CFlash::CFlash(const FlashRegion& region) : m_region(region)
{
    // BlockCount and Check divide by the block size, so it must not be 0.
    if (m_region.blockSize == 0)
        m_region.blockSize = 1;
    m_fill.assign(BlockCount(), m_region.blockSize);
    m_programmedSinceErase.assign(BlockCount(), false);
}

std::uint32_t CFlash::BlockCount() const
{
    // Rounds down: an extent of 1000 with blocks of 256 gives 3 blocks, and Contains then ends the
    // usable region after 768 bytes.
    return m_region.extent / m_region.blockSize;
}

bool CFlash::Contains(std::uint32_t address, std::uint64_t count) const
{
    const std::uint64_t start = m_region.address;
    const std::uint64_t end = start + std::uint64_t{BlockCount()} * m_region.blockSize;
    // The sum is taken in 64 bits so that an address near the top of the 32-bit range does not
    // wrap round and pass.
    return address >= start && std::uint64_t{address} + count <= end;
}

void CFlash::Prepare()
{
    if (m_bytes)
        return;
    const std::size_t size = std::size_t{BlockCount()} * m_region.blockSize;
    if (size > 0)
        m_bytes = std::unique_ptr<std::uint8_t[], Unmap>(MapZeroed(size), Unmap(size));
}

FlashResult CFlash::Erase(std::uint32_t index)
{
    if (index >= BlockCount())
        return FlashResult::OutOfRange;
    Prepare();
    // A block not programmed since its last erase still holds zeros, which read as 0xFF, so
    // clearing it again would touch its pages for nothing.
    if (m_bytes && m_programmedSinceErase[index])
        std::memset(m_bytes.get() + std::size_t{index} * m_region.blockSize, 0, m_region.blockSize);
    m_programmedSinceErase[index] = false;
    m_fill[index] = 0;
    ++m_erases;
    return FlashResult::Ok;
}

bool CFlash::IsErased(std::uint32_t index) const
{
    return index < BlockCount() && m_fill[index] == 0;
}

FlashResult CFlash::Check(std::uint32_t address, std::uint64_t count) const
{
    if (!Contains(address, count))
        return FlashResult::OutOfRange;
    std::uint64_t offset = address - m_region.address;
    const std::uint64_t end = offset + count;
    while (offset < end) {
        const auto block = static_cast<std::uint32_t>(offset / m_region.blockSize);
        const auto inBlock = static_cast<std::uint32_t>(offset % m_region.blockSize);
        // With a mark of 100, writing at offset 100 of the block passes and at 99 does not. Blocks
        // after the first are entered at offset 0, so they need a mark of 0.
        if (inBlock < m_fill[block])
            return FlashResult::NotErased;
        offset = std::uint64_t{block + 1} * m_region.blockSize;
    }
    return FlashResult::Ok;
}

FlashResult CFlash::Program(std::uint32_t address, std::span<const std::uint8_t> data)
{
    const FlashResult check = Check(address, data.size());
    if (check != FlashResult::Ok || data.empty())
        return check;
    Prepare();
    if (!m_bytes)
        return FlashResult::OutOfRange;  // no memory for the region
    const std::uint64_t offset = address - m_region.address;
    std::transform(data.begin(), data.end(), m_bytes.get() + offset,
                   [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
    const std::uint64_t end = offset + data.size();
    for (std::uint64_t at = offset; at < end;) {
        const auto block = static_cast<std::uint32_t>(at / m_region.blockSize);
        const std::uint64_t blockEnd = std::uint64_t{block + 1} * m_region.blockSize;
        // With blocks of 256, 100 bytes at offset 200 end at 300: block 0 gets the mark 256 and
        // block 1 gets 44. Bytes skipped below a new mark count as programmed too.
        m_fill[block] =
            static_cast<std::uint32_t>(std::min(end, blockEnd) - std::uint64_t{block} * m_region.blockSize);
        m_programmedSinceErase[block] = true;
        at = blockEnd;
    }
    m_programmed += data.size();
    return FlashResult::Ok;
}

std::vector<std::uint8_t> CFlash::Read(std::uint32_t address, std::uint32_t count) const
{
    std::vector<std::uint8_t> out(count, 0xFF);
    if (!Contains(address, count) || !m_bytes)
        return out;
    const std::uint8_t* from = m_bytes.get() + (address - m_region.address);
    std::transform(from, from + count, out.begin(),
                   [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
    return out;
}

}  // namespace sim
