#pragma once

#include "protocol/BitStream.h"
#include "protocol/MessageFields.h"
#include "protocol/SevenBit.h"

#include <algorithm>
#include <cstring>
#include <tuple>

// One writer and one reader for the field lists of MessageFields.h. Put writes a field of an object, Take
// reads it and returns false when the block cannot hold the message (a byte run longer than the bytes left,
// a list count above its room); reading stops there.
namespace Tavik::Port::FieldCodec {

// The message's form and the version of the protocol object that writes or reads it.
struct Context
{
    CBitStream& s;
    bool sevenBit;
    int32_t version;
};

inline void PutInt(CBitStream& s, uint32_t v, unsigned bits)
{
    if (bits == 8)
        s.Write8(v);
    else if (bits == 16)
        s.Write16(v);
    else
        s.Write32(v);
}

inline uint32_t TakeInt(CBitStream& s, unsigned bits)
{
    if (bits == 8)
        return s.Read8();
    return bits == 16 ? s.Read16() : s.Read32();
}

// Points at the next count bytes of the block and steps over them; null (position unchanged) when fewer are
// left, so a run never points outside the block.
inline const uint8_t* TakeRun(CBitStream& s, uint32_t count)
{
    if (count > s.BytesLeft() || s.GetPos() % 8 != 0)
        return nullptr;
    const uint8_t* run = s.GetData() + s.GetPos() / 8;
    s.SetPos(s.GetPos() + count * 8);
    return run;
}

template <class Object, class... Fields>
void PutAll(const Context& c, const Object& o, const std::tuple<Fields...>& fields);
template <class Object, class... Fields>
bool TakeAll(const Context& c, Object& o, const std::tuple<Fields...>& fields);

template <class Object, unsigned Bits, Form F, int32_t Since, class C, class T>
void Put(const Context& c, const Object& o, const IntField<Bits, F, Since, C, T>& f)
{
    if (c.version < Since)
        return;
    const uint32_t v = uint32_t(o.*f.member);
    if (F == Form::SevenBit && c.sevenBit)
        SevenBit::Write(c.s, v, Bits);
    else
        PutInt(c.s, F == Form::Low7 ? v & 0x7F : v, Bits);
}

template <class Object, unsigned Bits, Form F, int32_t Since, class C, class T>
bool Take(const Context& c, Object& o, const IntField<Bits, F, Since, C, T>& f)
{
    if (c.version >= Since)
        o.*f.member = T(F == Form::SevenBit && c.sevenBit ? SevenBit::Read(c.s, Bits) : TakeInt(c.s, Bits));
    return true;
}

template <class Object, class C, class Count>
void Put(const Context& c, const Object& o, const RunField<C, Count>& f)
{
    c.s.Write32(uint32_t(o.*f.count));
    c.s.WriteBytes(o.*f.data, uint32_t(o.*f.count));
}

template <class Object, class C, class Count>
bool Take(const Context& c, Object& o, const RunField<C, Count>& f)
{
    o.*f.count = Count(c.s.Read32());
    o.*f.data = TakeRun(c.s, uint32_t(o.*f.count));
    return o.*f.data != nullptr;
}

template <class Object, class C, std::size_t N>
void Put(const Context& c, const Object& o, const TextField<C, N>& f)
{
    const uint32_t length = uint32_t(strnlen(o.*f.text, N));
    c.s.Write32(length);
    c.s.WriteBytes(reinterpret_cast<const uint8_t*>(o.*f.text), length);
}

template <class Object, class C, std::size_t N>
bool Take(const Context& c, Object& o, const TextField<C, N>& f)
{
    const uint32_t length = c.s.Read32();
    const uint8_t* run = TakeRun(c.s, length);
    const uint32_t kept = run != nullptr ? std::min(length, uint32_t(N - 1)) : 0;
    if (kept != 0)
        std::memcpy(o.*f.text, run, kept);
    (o.*f.text)[kept] = '\0';
    return run != nullptr;
}

template <class Object, Overflow O, class Count, class C, class E, std::size_t N, class Elements>
void Put(const Context& c, const Object& o, const ListField<O, Count, C, E, N, Elements>& f)
{
    Put(c, o, f.count);
    const std::size_t items = std::min<std::size_t>(o.*f.count.member, N);
    for (std::size_t i = 0; i < items; ++i)
        PutAll(c, (o.*f.items)[i], f.elements);
}

template <class Object, Overflow O, class Count, class C, class E, std::size_t N, class Elements>
bool Take(const Context& c, Object& o, const ListField<O, Count, C, E, N, Elements>& f)
{
    Take(c, o, f.count);
    auto& count = o.*f.count.member;
    if (count > N) {
        if (O == Overflow::Reject)
            return false;
        count = N;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (!TakeAll(c, (o.*f.items)[i], f.elements))
            return false;
    return true;
}

template <class Object, class C, class E, std::size_t N, class Elements>
void Put(const Context& c, const Object& o, const EachField<C, E, N, Elements>& f)
{
    for (const E& item : o.*f.items)
        PutAll(c, item, f.elements);
}

template <class Object, class C, class E, std::size_t N, class Elements>
bool Take(const Context& c, Object& o, const EachField<C, E, N, Elements>& f)
{
    for (E& item : o.*f.items)
        if (!TakeAll(c, item, f.elements))
            return false;
    return true;
}

// The count goes in front of the pairs; it is known only after them and patched in.
template <class Object, class C, std::size_t N>
void Put(const Context& c, const Object& o, const SlotPairsField<C, N>& f)
{
    const uint32_t countPos = c.s.GetPos();
    c.s.Write8(0);
    uint32_t count = 0;
    for (std::size_t slot = 0; slot < N; ++slot) {
        if (!(o.*f.flags)[slot])
            continue;
        c.s.Write8(uint32_t(slot));
        c.s.Write8(uint32_t((o.*f.values)[slot]));
        ++count;
    }
    c.s.PutBits(countPos, count, 8);
}

template <class Object, class C, std::size_t N>
bool Take(const Context& c, Object& o, const SlotPairsField<C, N>& f)
{
    for (bool& flag : o.*f.flags)
        flag = false;
    const uint8_t count = c.s.Read8();
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t slot = c.s.Read8();
        const uint8_t value = c.s.Read8();
        if (slot < N) {
            (o.*f.flags)[slot] = true;
            (o.*f.values)[slot] = value;
        }
    }
    return true;
}

template <class Object, class... Fields>
void PutAll(const Context& c, const Object& o, const std::tuple<Fields...>& fields)
{
    std::apply([&](const auto&... f) { (Put(c, o, f), ...); }, fields);
}

template <class Object, class... Fields>
bool TakeAll(const Context& c, Object& o, const std::tuple<Fields...>& fields)
{
    return std::apply([&](const auto&... f) { return (Take(c, o, f) && ...); }, fields);
}

}  // namespace Tavik::Port::FieldCodec
