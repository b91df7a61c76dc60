/*
 * Checks a bit-addressed, big-endian reader and writer by comparing whole buffers and bit
 * positions after short runs of calls. Each test keeps its bytes in a container and lays a stream
 * over them, so the effect of a write shows directly in the container. The reading and writing
 * calls move a cursor, while PutBits and PeekBits take an absolute bit position and leave the
 * cursor where it was. Buffers for the neighbour checks start as nonzero patterns, so a bit
 * cleared by mistake is visible.
 */
#include "protocol/BitStream.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The stream works in the vector's own storage, so the vector must outlive it and must not be
// resized meanwhile. The size is given in bits: 6 bytes become 48.
CBitStream StreamOver(Bytes& bytes)
{
    return CBitStream(bytes.data(), uint32_t(bytes.size() * 8));
}

TEST(BitStream, Write16ThenWrite32AreBigEndian)
{
    Bytes buf(6, 0xEE);
    CBitStream s = StreamOver(buf);
    s.Write16(0x1234);
    s.Write32(0x01020304);
    EXPECT_EQ(buf, (Bytes{0x12, 0x34, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(s.GetPos(), 48u);
}

TEST(BitStream, WriteBitsClearsTheRestOfTheByteWhilePutBitsKeepsIt)
{
    Bytes written{0xFF, 0xFF};
    CBitStream w = StreamOver(written);
    // Two one bits land at the top of the byte and the six below them become zero, 0xFF to 0xC0.
    // The next byte is not part of the field and stays.
    w.WriteBits(0x3, 2);
    EXPECT_EQ(written, (Bytes{0xC0, 0xFF}));
    EXPECT_EQ(w.GetPos(), 2u);

    Bytes put{0xFF, 0xFF};
    CBitStream p = StreamOver(put);
    p.PutBits(0, 0x3, 2);
    EXPECT_EQ(put, (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(p.GetPos(), 0u);
}

TEST(BitStream, Write8StraddlesAByteBoundary)
{
    Bytes buf{0x55, 0x55};
    CBitStream s = StreamOver(buf);
    // The nibble A also clears the rest of the byte, giving 0xA0. Write8 then puts one F there and
    // one in the next byte, whose old low 5 is cleared too: 0xAF, 0xF0.
    s.WriteBits(0xA, 4);
    s.Write8(0xFF);
    EXPECT_EQ(buf, (Bytes{0xAF, 0xF0}));
    EXPECT_EQ(s.GetPos(), 12u);
}

TEST(BitStream, ReadBitsWithinAndAcrossBytes)
{
    Bytes buf{0xA5, 0x3C};
    CBitStream s = StreamOver(buf);
    s.SetPos(4);
    EXPECT_EQ(s.ReadBits(4), 0x5);
    s.SetPos(4);
    EXPECT_EQ(s.Read8(), 0x53);  // low nibble of A5, high nibble of 3C
    EXPECT_EQ(s.GetPos(), 12u);
    s.SetPos(6);
    // The last two bits of 0xA5 are 01 and the first three of 0x3C are 001, joined as 01001.
    EXPECT_EQ(s.ReadBits(5), 0b01001);
}

TEST(BitStream, SetPosReturnsThePreviousPosition)
{
    Bytes buf(4);
    CBitStream s = StreamOver(buf);
    s.Write16(0);
    EXPECT_EQ(s.SetPos(3), 16u);
    EXPECT_EQ(s.GetPos(), 3u);
}

TEST(BitStream, PeekBitsLeavesThePosition)
{
    Bytes buf{0x00, 0x12, 0x34};
    CBitStream s = StreamOver(buf);
    s.SetPos(5);
    EXPECT_EQ(s.PeekBits(8, 16), 0x1234u);
    EXPECT_EQ(s.PeekBits(4, 12), 0x012u);
    EXPECT_EQ(s.PeekBits(0, 24), 0x001234u);
    // Starts at the low nibble of 0x12 (0010) and takes the top six bits of 0x34 (001101).
    EXPECT_EQ(s.PeekBits(12, 10), 0b0010001101u);
    EXPECT_EQ(s.GetPos(), 5u);
}

TEST(BitStream, PutBits32LeavesTheCursor)
{
    Bytes buf(6, 0xEE);
    CBitStream s = StreamOver(buf);
    s.SetPos(40);
    s.PutBits(0, 0x12, 32);
    EXPECT_EQ(buf, (Bytes{0x00, 0x00, 0x00, 0x12, 0xEE, 0xEE}));
    EXPECT_EQ(s.GetPos(), 40u);
}

TEST(BitStream, PutBitsKeepsNeighboursOnBothSides)
{
    struct Case
    {
        uint32_t pos;
        uint32_t value;
        unsigned n;
        std::array<uint8_t, 3> expected;
    };
    // For position 2 and 16 bits, the result is 11, then 0001001000110100, then 111111, which
    // regroups as C4 8D 3F.
    const Case cases[] = {
        {3, 0x0, 2, {0xE7, 0xFF, 0xFF}},      // inside one byte
        {6, 0x0, 4, {0xFC, 0x3F, 0xFF}},      // straddling
        {4, 0x00, 8, {0xF0, 0x0F, 0xFF}},     // a whole byte off the boundary
        {2, 0x1234, 16, {0xC4, 0x8D, 0x3F}},  // several bytes, unaligned
        {0, 0x0, 1, {0x7F, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        Bytes buf(3, 0xFF);
        CBitStream s = StreamOver(buf);
        s.PutBits(c.pos, c.value, c.n);
        EXPECT_EQ(buf, Bytes(c.expected.begin(), c.expected.end())) << "pos " << c.pos << " n " << c.n;
        EXPECT_EQ(s.PeekBits(c.pos, c.n), c.value);
    }
}

// Every field width at every bit offset reads back what was written, whether written in a row or patched.
TEST(BitStream, FieldsRoundTripAtEveryOffset)
{
    for (unsigned offset = 0; offset < 8; ++offset) {
        for (unsigned n = 1; n <= 8; ++n) {
            Bytes buf(4, 0xFF);
            CBitStream s = StreamOver(buf);
            s.SetPos(0);
            for (unsigned i = 0; i < offset; ++i)
                s.WriteBits(1, 1);
            // Keeps only the n low bits, as the value read back has no others: for n = 3, 0xA5
            // becomes 5.
            const uint8_t value = uint8_t(0xA5 & ((1u << n) - 1));
            s.WriteBits(value, n);
            // A one right after the field shows whether the read stopped at exactly n bits.
            s.WriteBits(1, 1);
            s.SetPos(offset);
            EXPECT_EQ(s.ReadBits(n), value) << offset << "/" << n;
            EXPECT_EQ(s.ReadBits(1), 1);
            for (unsigned i = 0; i < offset; ++i)
                EXPECT_EQ(s.PeekBits(i, 1), 1u);
        }
    }
}

TEST(BitStream, WriteBytesMatchesWrite8AlignedAndNot)
{
    const uint8_t data[] = {0x01, 0x80, 0xFF, 0x7E, 0x00, 0x3C};
    // Leads of 0 and 8 bits leave the run byte-aligned, 3 does not.
    for (unsigned lead : {0u, 3u, 8u}) {
        Bytes fast(10, 0xAA), slow(10, 0xAA);
        CBitStream f = StreamOver(fast), s = StreamOver(slow);
        for (unsigned i = 0; i < lead; ++i) {
            f.WriteBits(1, 1);
            s.WriteBits(1, 1);
        }
        f.WriteBytes(data, sizeof data);
        for (uint8_t b : data)
            s.Write8(b);
        EXPECT_EQ(fast, slow) << lead;
        EXPECT_EQ(f.GetPos(), s.GetPos());
    }
}

// Nothing outside the covered bytes is read or written; the position tells the caller it ran past the end.
TEST(BitStream, AccessBeyondTheSizeStaysInsideTheBuffer)
{
    Bytes buf{0x11, 0x22, 0x33, 0x44};
    // Only the first two of four bytes belong to the stream; 0x33 and 0x44 stand guard behind it.
    CBitStream s(buf.data(), 16);
    EXPECT_EQ(s.Read16(), 0x1122);
    EXPECT_FALSE(s.Overrun());
    // A position equal to the size is not yet an overrun. This read yields zero but still advances
    // to 32, past the 16 bits.
    EXPECT_EQ(s.Read16(), 0u);
    EXPECT_TRUE(s.Overrun());
    EXPECT_EQ(s.BytesLeft(), 0u);
    EXPECT_EQ(s.PeekBits(8, 16), 0x2200u);

    s.SetPos(8);
    // Only 0xAA fits, in the second byte. The other three bytes are dropped, yet the position
    // moves the full 32 bits.
    s.Write32(0xAABBCCDD);
    const uint8_t run[] = {1, 2, 3};
    s.WriteBytes(run, 3);
    s.PutBits(16, 0xFFFF, 16);
    EXPECT_EQ(buf, (Bytes{0x11, 0xAA, 0x33, 0x44}));
    EXPECT_EQ(s.GetPos(), 8u + 32 + 24);
}

}  // namespace
