#pragma once

#include "protocol/BitStream.h"

#include <cstdint>

// Field writers and readers for the messages that also have a 7-bit-safe form, for links that carry only 7
// data bits per byte. In that form a 32-bit value takes five bytes (4 + 7 * 4 bits), a 16-bit value three
// (2 + 7 + 7 bits) and an 8-bit value its low 7 bits; bits above each group are ignored on reading.
namespace Tavik::Port::SevenBit {

inline void Write8(CBitStream& s, uint32_t v, bool sevenBit)
{
    s.Write8(sevenBit ? (v & 0x7F) : v);
}

inline uint8_t Read8(CBitStream& s, bool sevenBit)
{
    const uint8_t v = s.Read8();
    return sevenBit ? (v & 0x7F) : v;
}

inline void Write16(CBitStream& s, uint32_t v, bool sevenBit)
{
    if (!sevenBit)
        return s.Write16(v);
    s.Write8((v >> 14) & 0x03);
    s.Write8((v >> 7) & 0x7F);
    s.Write8(v & 0x7F);
}

inline uint16_t Read16(CBitStream& s, bool sevenBit)
{
    if (!sevenBit)
        return s.Read16();
    uint32_t v = s.Read8() & 0x03;
    v = (v << 7) | (s.Read8() & 0x7F);
    v = (v << 7) | (s.Read8() & 0x7F);
    return uint16_t(v);
}

inline void Write32(CBitStream& s, uint32_t v, bool sevenBit)
{
    if (!sevenBit)
        return s.Write32(v);
    s.Write8((v >> 28) & 0x0F);
    s.Write8((v >> 21) & 0x7F);
    s.Write8((v >> 14) & 0x7F);
    s.Write8((v >> 7) & 0x7F);
    s.Write8(v & 0x7F);
}

inline uint32_t Read32(CBitStream& s, bool sevenBit)
{
    if (!sevenBit)
        return s.Read32();
    uint32_t v = s.Read8() & 0x0F;
    for (int i = 0; i < 4; ++i)
        v = (v << 7) | (s.Read8() & 0x7F);
    return v;
}

}  // namespace Tavik::Port::SevenBit
