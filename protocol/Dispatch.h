#pragma once

#include "protocol/BitStream.h"
#include "protocol/ProtocolBase.h"

#include <tuple>

namespace Tavik::Port {

// One slot of a dispatcher's table: the message class and the handler it goes to.
template <class Protocol, class M>
struct Slot
{
    using Message = M;
    void (Protocol::*handler)(const M&);
};

template <class Protocol, class M>
constexpr Slot<Protocol, M> Handles(void (Protocol::*handler)(const M&))
{
    return {handler};
}

// Reads a message of type Message from the frame and calls the handler with it. A block that does not hold
// the whole message (Read returns 0) is dropped here, so no handler ever sees a half-read message.
template <class Message, class Protocol>
void ReadAndHandle(Protocol* protocol, CBitStream& stream, void (Protocol::*handler)(const Message&))
{
    Message message(protocol);
    if (message.Read(stream) != 0)
        (protocol->*handler)(message);
}

// Base of the three dispatchers. Derived lists one slot per message in its static Slots() and says which
// header versions it reads (Accepts); a frame of another version, or whose id no slot has, is dropped
// silently.
template <class Derived, int32_t kProtocolId>
class CDispatcher : public CProtocolBase
{
public:
    using CProtocolBase::CProtocolBase;

    void OnMessage(CBitStream& stream, MsgHeader* header) override
    {
        if (header == nullptr || !Derived::Accepts(header->version))
            return;
        const int32_t id = header->msgId;
        Derived* self = static_cast<Derived*>(this);
        std::apply([&](const auto&... slot) { (Handle(self, slot, id, stream) || ...); }, Derived::Slots());
    }

    int32_t GetProtocolId() const override { return kProtocolId; }

private:
    template <class M>
    static bool Handle(Derived* self, const Slot<Derived, M>& slot, int32_t id, CBitStream& stream)
    {
        if (id != M::kId)
            return false;
        ReadAndHandle(self, stream, slot.handler);
        return true;
    }
};

}  // namespace Tavik::Port
