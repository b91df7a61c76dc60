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

// The identifier and the name of a declared message, for its header, its dispatcher slot and the log.
template <int32_t MsgId, MessageName MsgName>
struct MessageIdentity
{
    static constexpr int32_t kId = MsgId;
    static constexpr const char* kName = MsgName.text;
};

// The form and the protocol version a message's fields are written or read in.
inline FieldCodec::Context FieldContext(const CMsgBase& m, CBitStream& s, bool sevenBit)
{
    const CProtocolBase* protocol = m.GetProtocol();
    return {s, sevenBit, protocol != nullptr ? protocol->GetVersion() : 0};
}

// The one writer and the one reader of every declared message: header, the fields M lists in its static
// Fields() (MessageFields.h), trailer. The reader returns 0 when the block does not hold the message.
template <class M>
uint32_t WriteFields(M& m, CBitStream& s, int32_t msgId)
{
    bool sevenBit = false;
    m.WriteHeader(s, msgId, &sevenBit);
    FieldCodec::PutAll(FieldContext(m, s, sevenBit), m, M::Fields());
    m.WriteTrailer(s);
    return s.GetPos() / 8;
}

template <class M>
uint32_t ReadFields(M& m, CBitStream& s, int32_t msgId)
{
    MsgHeader header;
    m.ReadHeader(s, msgId, &header);
    const bool fits = FieldCodec::TakeAll(FieldContext(m, s, header.sevenBit), m, M::Fields());
    m.ReadTrailer(s);
    return fits && !s.Overrun() ? s.GetPos() / 8 : 0;
}

// Base of every declared message: M names its identifier and its name here and lists its fields in a
// static Fields(); its Write and Read follow from that list. A message without fields lists none.
template <class M, int32_t MsgId, MessageName MsgName>
class CMessage : public CMsgBase, public MessageIdentity<MsgId, MsgName>
{
public:
    explicit CMessage(CProtocolBase* p) : CMsgBase(p) {}

    static constexpr std::tuple<> Fields() { return {}; }

    uint32_t Write(CBitStream& s) override { return WriteFields(static_cast<M&>(*this), s, MsgId); }
    uint32_t Read(CBitStream& s) override { return ReadFields(static_cast<M&>(*this), s, MsgId); }
};

}  // namespace Tavik::Port
