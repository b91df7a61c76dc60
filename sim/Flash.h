#pragma once
// The flash space that receives the image, as a careful update firmware sees it: erased block by block, and
// programmed front to back inside erased blocks only, never twice over the same bytes without an erase.
#include "sim/InstrumentConfig.h"

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

enum class FlashResult { Ok, OutOfRange, NotErased };

class CFlash
{
public:
    explicit CFlash(const FlashRegion& region);

    const FlashRegion& Region() const { return m_region; }
    std::uint32_t BlockCount() const;
    bool Contains(std::uint32_t address, std::uint64_t count) const;

    // Brings in the memory behind the region (0xFF throughout) if it is not there yet, so that erasing and
    // programming then take only their own time. Erase and Program do it themselves when needed.
    void Prepare();
    // Erases block `index` (0 is the first block of the region) to 0xFF.
    FlashResult Erase(std::uint32_t index);
    bool IsErased(std::uint32_t index) const;
    // Checks first, then programs: nothing is written when the result is not Ok.
    FlashResult Check(std::uint32_t address, std::uint64_t count) const;
    FlashResult Program(std::uint32_t address, std::span<const std::uint8_t> data);

    // Bytes at an address of the region (0xFF where nothing was written).
    std::vector<std::uint8_t> Read(std::uint32_t address, std::uint32_t count) const;
    // The same bytes without a copy, valid until the flash changes; empty when they are outside the region
    // or nothing was ever erased or written.
    std::span<const std::uint8_t> View(std::uint32_t address, std::uint32_t count) const;
    int Erases() const { return m_erases; }
    std::uint64_t BytesProgrammed() const { return m_programmed; }

private:
    FlashRegion m_region;
    std::vector<std::uint8_t> m_bytes;  // allocated by Prepare
    std::vector<std::uint32_t>
        m_fill;  // per block: offset below which it is programmed (blockSize: not erased)
    int m_erases = 0;
    std::uint64_t m_programmed = 0;
};

}  // namespace sim
