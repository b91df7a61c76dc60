#pragma once

#include <cstdint>

// A cursor over a caller's byte buffer that reads and writes fields of 1 to 32 bits, most significant bit
// first; multi-byte values are big-endian. Position 0 is the most significant bit of byte 0.
//
// The sequential writer keeps the bits at and behind the position of the current byte cleared, so a buffer
// is filled front to back without clearing it first. PeekBits and PutBits work at an explicit position and
// leave the cursor alone (looking ahead, back-patching a length or a count).
//
// The size is in bits: for a received block its exact length, for a buffer being filled its capacity. The
// stream never touches memory outside the bytes that the size covers: reads there yield zero bits and
// writes there are dropped. The position still advances, so a reader or writer that ran past the end is
// told by GetPos() > GetSize() (see Overrun()).
class CBitStream
{
public:
    CBitStream() = default;
    CBitStream(uint8_t* buffer, uint32_t sizeInBits) { Attach(buffer, sizeInBits); }

    void Attach(uint8_t* buffer, uint32_t sizeInBits);

    uint32_t GetPos() const { return m_position; }
    uint32_t SetPos(uint32_t position);
    uint8_t* GetData() const { return m_buffer; }
    uint32_t GetSize() const { return m_size; }

    // True when a read or write went beyond the size.
    bool Overrun() const { return m_position > m_size; }
    // Whole bytes between the position and the end; 0 after an overrun.
    uint32_t BytesLeft() const { return Overrun() ? 0 : (m_size - m_position) / 8; }

    uint8_t ReadBits(unsigned n);
    uint8_t Read8() { return ReadBits(8); }
    uint16_t Read16();
    uint32_t Read32();
    uint32_t PeekBits(uint32_t position, unsigned n) const;

    void WriteBits(uint8_t value, unsigned n);
    void Write8(uint32_t value) { WriteBits(static_cast<uint8_t>(value & 0xFF), 8); }
    void Write16(uint32_t value);
    void Write32(uint32_t value);
    // Writes count bytes as count Write8 calls would; copies them whole when the position is on a byte.
    void WriteBytes(const uint8_t* bytes, uint32_t count);
    void PutBits(uint32_t position, uint32_t value, unsigned n);

private:
    uint8_t ByteAt(uint32_t index) const;
    void SetByte(uint32_t index, uint8_t value);
    uint8_t PeekSmall(uint32_t position, unsigned n) const;
    void PutSmall(uint32_t position, uint8_t value, unsigned n);

    uint32_t m_position = 0;
    uint8_t* m_buffer = nullptr;
    uint32_t m_size = 0;
};
