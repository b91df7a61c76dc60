#pragma once

#include "protocol/FieldCodec.h"
#include "protocol/MessageFields.h"
#include "protocol/MsgBase.h"
#include "protocol/ProtocolBase.h"

#include <algorithm>
#include <cstddef>
#include <tuple>

namespace Tavik::Port {

// A message's name as a template argument: "QryVersion".
template <std::size_t N>
struct MessageName
{
    constexpr MessageName(const char (&name)[N]) { std::copy_n(name, N, text); }
    char text[N];
};

// Base of every declared message: M names its identifier and its name here and lists its fields in a
// static Fields() (MessageFields.h); its Write and Read follow from that list. A message without fields
// lists none.
template <class M, int32_t MsgId, MessageName MsgName>
class CMessage : public CMsgBase
{
public:
    static constexpr int32_t Id = MsgId;
    static constexpr const char* Name = MsgName.text;

    explicit CMessage(CProtocolBase* p) : CMsgBase(p) {}

    static constexpr std::tuple<> Fields() { return {}; }

    uint32_t Write(CBitStream& s) override
    {
        bool sevenBit = false;
        WriteHeader(s, Id, &sevenBit);
        FieldCodec::PutAll(Context(s, sevenBit), static_cast<const M&>(*this), M::Fields());
        WriteTrailer(s);
        return s.GetPos() / 8;
    }

    uint32_t Read(CBitStream& s) override
    {
        MsgHeader header;
        ReadHeader(s, Id, &header);
        const bool fits =
            FieldCodec::TakeAll(Context(s, header.sevenBit), static_cast<M&>(*this), M::Fields());
        ReadTrailer(s);
        return fits && !s.Overrun() ? s.GetPos() / 8 : 0;
    }

private:
    FieldCodec::Context Context(CBitStream& s, bool sevenBit) const
    {
        return {s, sevenBit, protocol != nullptr ? protocol->GetVersion() : 0};
    }
};

}  // namespace Tavik::Port
