/*
 * Reads and writes bit fields of a byte buffer in pieces of at most eight bits, each touching one
 * or two bytes. Single bytes go through ByteAt and SetByte, which hold the bounds check;
 * WriteBytes has its own for the block copy. The sequential writer clears what follows the field
 * in its last byte, while PutBits keeps the neighbours on both sides, so only PutBits suits
 * patching.
 */
#include "protocol/BitStream.h"

#include <algorithm>
#include <cstring>

namespace {

// Low mask: the n low bits set. High mask: the k top bits set.
constexpr uint8_t kLow[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
constexpr uint8_t kHigh[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

}  // namespace

void CBitStream::Attach(uint8_t* buffer, uint32_t sizeInBits)
{
    m_buffer = buffer;
    m_size = sizeInBits;
    m_position = 0;
}

uint32_t CBitStream::SetPos(uint32_t position)
{
    const uint32_t previous = m_position;
    m_position = position;
    return previous;
}

// Bytes outside the covered size read as zero and are never written.
uint8_t CBitStream::ByteAt(uint32_t index) const
{
    // Widened to 64 bits because index can reach 0x20000000, one byte behind the highest position,
    // and eight times that wraps to 0 in 32 bits.
    return uint64_t(index) * 8 < m_size ? m_buffer[index] : 0;
}

void CBitStream::SetByte(uint32_t index, uint8_t value)
{
    if (uint64_t(index) * 8 < m_size)
        m_buffer[index] = value;
}

uint8_t CBitStream::PeekSmall(uint32_t position, unsigned n) const
{
    const unsigned offset = position % 8;
    const uint8_t b = ByteAt(position / 8);
    const int r = int(offset + n) - 8;
    if (r <= 0)
        return (b >> -r) & kLow[n];
    // Example: 5 bits from position 6 give r = 3, so the low 2 bits of b move up by 3 and the top
    // 3 bits of next fill in below.
    const uint8_t next = ByteAt(position / 8 + 1);
    return uint8_t((b << r) | (next >> (8 - r))) & kLow[n];
}

uint8_t CBitStream::ReadBits(unsigned n)
{
    const uint8_t value = PeekSmall(m_position, n);
    m_position += n;
    return value;
}

uint16_t CBitStream::Read16()
{
    // Read in a statement of its own, since C++ leaves the evaluation order of the operands of |
    // open.
    const uint16_t high = Read8();
    return uint16_t((high << 8) | Read8());
}

uint32_t CBitStream::Read32()
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | Read8();
    return value;
}

uint32_t CBitStream::PeekBits(uint32_t position, unsigned n) const
{
    uint32_t value = 0;
    while (n > 8) {
        value = (value << 8) + PeekSmall(position, 8);
        position += 8;
        n -= 8;
    }
    if (n != 0)
        value = (value << n) + PeekSmall(position, n);
    return value;
}

// The value must have no bits set above the low n, as nothing masks it here.
void CBitStream::WriteBits(uint8_t value, unsigned n)
{
    const unsigned offset = m_position % 8;
    const uint32_t index = m_position / 8;
    const int r = int(offset + n) - 8;
    if (r <= 0) {
        SetByte(index, uint8_t((ByteAt(index) & kHigh[offset]) | (value << -r)));
    } else {
        // The OR relies on the bits from the position on being clear, as the previous write left
        // them. Value 0x15 in 5 bits at position 6 puts binary 10 here and 0xA0 in the next byte.
        SetByte(index, uint8_t(ByteAt(index) | (value >> r)));
        SetByte(index + 1, uint8_t(value << (8 - r)));
    }
    m_position += n;
}

void CBitStream::Write16(uint32_t value)
{
    Write8(value >> 8);
    Write8(value);
}

void CBitStream::Write32(uint32_t value)
{
    Write8(value >> 24);
    Write8(value >> 16);
    Write8(value >> 8);
    Write8(value);
}

void CBitStream::WriteBytes(const uint8_t* bytes, uint32_t count)
{
    if (m_position % 8 != 0) {
        for (uint32_t i = 0; i < count; ++i)
            Write8(bytes[i]);
        return;
    }
    const uint64_t start = m_position / 8;
    // Past the end room is 0, not a wrapped difference; the position still advances by the full
    // count, so Overrun reports the dropped bytes.
    const uint64_t room = m_size / 8 > start ? m_size / 8 - start : 0;
    const uint64_t copied = std::min<uint64_t>(count, room);
    if (copied != 0)
        std::memcpy(m_buffer + start, bytes, copied);
    m_position += count * 8;
}

void CBitStream::PutSmall(uint32_t position, uint8_t value, unsigned n)
{
    const unsigned offset = position % 8;
    const uint32_t index = position / 8;
    const int r = int(offset + n) - 8;
    if (r <= 0) {
        // For 3 bits at offset 2 keep is 0xC7: the two bits before the field and the three behind
        // it survive.
        const uint8_t keep = kHigh[offset] | uint8_t(0xFF >> (offset + n));
        SetByte(index, uint8_t((ByteAt(index) & keep) | (value << (8 - offset - n))));
    } else {
        SetByte(index, uint8_t((ByteAt(index) & kHigh[offset]) | (value >> r)));
        SetByte(index + 1, uint8_t((ByteAt(index + 1) & kLow[8 - r]) | uint8_t(value << (8 - r))));
    }
}

void CBitStream::PutBits(uint32_t position, uint32_t value, unsigned n)
{
    while (n > 8) {
        PutSmall(position, uint8_t((value >> (n - 8)) & 0xFF), 8);
        position += 8;
        n -= 8;
    }
    PutSmall(position, uint8_t(value & kLow[n]), n);
}
