#pragma once
// The flash space that receives the image, as a careful update firmware sees it: erased block by block, and
// programmed front to back inside erased blocks only, never twice over the same bytes without an erase.
#include "sim/InstrumentConfig.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

    // Reserves the memory behind the region (0xFF throughout) if it is not there yet. The system maps its
    // pages only as they are programmed, so a rack of instruments costs the memory of what it was sent.
    // Erase and Program do it themselves when needed.
    void Prepare();
    // Erases block `index` (0 is the first block of the region) to 0xFF.
    FlashResult Erase(std::uint32_t index);
    bool IsErased(std::uint32_t index) const;
    // Checks first, then programs: nothing is written when the result is not Ok.
    FlashResult Check(std::uint32_t address, std::uint64_t count) const;
    FlashResult Program(std::uint32_t address, std::span<const std::uint8_t> data);

    // Bytes at an address of the region (0xFF where nothing was written; all 0xFF outside the region).
    std::vector<std::uint8_t> Read(std::uint32_t address, std::uint32_t count) const;
    int Erases() const { return m_erases; }
    std::uint64_t BytesProgrammed() const { return m_programmed; }

private:
    struct Unmap
    {
        Unmap() : size(0) {}
        explicit Unmap(std::size_t mapped) : size(mapped) {}
        void operator()(std::uint8_t* bytes) const;
        std::size_t size;
    };

    FlashRegion m_region;
    // Mapped by Prepare, zeroed by the system. The bytes are kept inverted, so that memory fresh from the
    // system is erased flash: nothing fills it, and an erase clears only blocks that were programmed.
    std::unique_ptr<std::uint8_t[], Unmap> m_bytes;
    std::vector<bool> m_programmedSinceErase;  // per block
    std::vector<std::uint32_t>
        m_fill;  // per block: offset below which it is programmed (blockSize: not erased)
    int m_erases = 0;
    std::uint64_t m_programmed = 0;
};

}  // namespace sim
