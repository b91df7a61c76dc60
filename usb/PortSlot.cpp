/*
 * Builds a free, closed slot with zeroed read and write buffers of 49152 bytes each.
 */
#include "usb/PortSlot.h"

namespace Ondel::USB {

PortSlot::PortSlot(std::int8_t slotIndex)
    : index(slotIndex),
      readBuffer(std::make_unique<std::uint8_t[]>(kSlotBufferSize)),
      writeBuffer(std::make_unique<std::uint8_t[]>(kSlotBufferSize))
{
}

}  // namespace Ondel::USB
