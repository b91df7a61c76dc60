#pragma once

#include "protocol/BitStream.h"

#include <cstdint>

// The 7-bit-safe form of an integer field, for links that carry only 7 data bits per byte: the value in
// groups of 7 bits, most significant first, one byte each. A 32-bit value takes five bytes (4 + 7 * 4 bits),
// a 16-bit value three (2 + 7 + 7 bits) and an 8-bit value its low 7 bits; bits above each group, and above
// the field's width, are ignored on reading.
namespace Tavik::Port::SevenBit {

constexpr unsigned Groups(unsigned bits)
{
    return bits <= 8 ? 1 : (bits + 6) / 7;
}

inline void Write(CBitStream& s, uint32_t v, unsigned bits)
{
    for (unsigned group = Groups(bits); group-- > 0;)
        s.Write8((v >> (7 * group)) & 0x7F);
}

inline uint32_t Read(CBitStream& s, unsigned bits)
{
    uint32_t v = 0;
    for (unsigned group = Groups(bits); group-- > 0;)
        v = (v << 7) | (s.Read8() & 0x7F);
    return bits < 32 ? v & ((1u << bits) - 1) : v;
}

}  // namespace Tavik::Port::SevenBit
