#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>

// The words a message's field list is written in. Each message class lists its fields once, in wire
// order, as a constexpr tuple of the descriptors below (its static Fields()); FieldCodec.h writes and reads
// any such list, so a message has no hand-written Write or Read. Members are named by member pointers:
//
//     static constexpr auto Fields()
//     {
//         return std::tuple(Field<8>(&CRpyVersionSpec::status),
//                           Field<16, Form::SevenBit>(&CRpyVersionSpec::version));
//     }
namespace Tavik::Port {

// How an integer field travels.
enum class Form {
    Plain,     // its width, in both forms of the message
    SevenBit,  // its width; in the 7-bit-safe form the groups of SevenBit.h
    Low7,      // 8 bits, of which the writer sends the low 7 in both forms; read as 8 bits
};

// What a reader does with a list count above the list's room.
enum class Overflow {
    Reject,  // the block is not a message this side can read: it is dropped
    Clamp,   // the count is taken as the room
};

// An unsigned integer of 8, 16 or 32 bits on the wire, held in a member of any integer type. A field of a
// version above 0 is on the wire only when the protocol object that writes or reads the message has at least
// that version (not the version in the received header).
template <unsigned Bits, Form F, int32_t Since, class C, class T>
struct IntField
{
    static_assert(Bits == 8 || Bits == 16 || Bits == 32);
    static_assert(F != Form::Low7 || Bits == 8);
    T C::*member;
};

template <unsigned Bits, Form F = Form::Plain, int32_t Since = 0, class C, class T>
constexpr IntField<Bits, F, Since, C, T> Field(T C::*member)
{
    return {member};
}

// A byte run: a 32-bit count, then that many bytes. A read run points into the received block.
template <class C, class Count>
struct RunField
{
    Count C::*count;
    const uint8_t* C::*data;
};

template <class C, class Count>
constexpr RunField<C, Count> Run(Count C::*count, const uint8_t* C::*data)
{
    return {count, data};
}

// A text in a char array of N: a 32-bit length and the characters up to the terminating zero, at most N;
// the reader keeps at most N - 1 and terminates them.
template <class C, std::size_t N>
struct TextField
{
    char (C::*text)[N];
};

template <class C, std::size_t N>
constexpr TextField<C, N> Text(char (C::*text)[N])
{
    return {text};
}

// A counted list: the count field, then up to N items of the array, each its element fields in order. The
// writer sends the count as it is and at most N items; a count above N is read as the overflow rule says.
template <Overflow O, class Count, class C, class E, std::size_t N, class Elements>
struct ListField
{
    Count count;
    E (C::*items)[N];
    Elements elements;
};

template <Overflow O, class Count, class C, class E, std::size_t N, class... Elements>
constexpr ListField<O, Count, C, E, N, std::tuple<Elements...>> List(Count count, E (C::*items)[N],
                                                                     Elements... elements)
{
    return {count, items, std::tuple(elements...)};
}

// Every item of a fixed array, each its element fields in order.
template <class C, class E, std::size_t N, class Elements>
struct EachField
{
    E (C::*items)[N];
    Elements elements;
};

template <class C, class E, std::size_t N, class... Elements>
constexpr EachField<C, E, N, std::tuple<Elements...>> Each(E (C::*items)[N], Elements... elements)
{
    return {items, std::tuple(elements...)};
}

// A table of N slots, each a flag and a value: on the wire an 8-bit count and a pair of bytes {slot, value}
// for each flagged slot, in slot order. The reader clears every flag first and skips pairs for slots of N and
// above.
template <class C, std::size_t N>
struct SlotPairsField
{
    bool (C::*flags)[N];
    int32_t (C::*values)[N];
};

template <class C, std::size_t N>
constexpr SlotPairsField<C, N> SlotPairs(bool (C::*flags)[N], int32_t (C::*values)[N])
{
    return {flags, values};
}

}  // namespace Tavik::Port
