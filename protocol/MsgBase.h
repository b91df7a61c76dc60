#pragma once

#include "protocol/BitStream.h"
#include "protocol/MsgHeader.h"

#include <cstdint>

namespace Tavik::Port {

class CProtocolBase;

// Base of every message (declared through CMessage, Message.h). A message is a plain value on the stack for
// one send or one dispatch; its fields are public. Write produces the whole frame (the port writes header and
// trailer through the protocol) and returns its length in bytes. Read parses a received frame whose stream
// stands at the body and returns the bytes consumed, or 0 when the block does not hold the message (body too
// short, a byte run longer than the bytes left, a list count above its bound); such a message is never handed
// to a handler.
class CMsgBase
{
public:
    virtual uint32_t Write(CBitStream& stream) = 0;
    virtual uint32_t Read(CBitStream& stream) = 0;

    CProtocolBase* GetProtocol() const { return m_protocol; }

    void WriteHeader(CBitStream& stream, int32_t msgId, bool* sevenBit);
    void WriteTrailer(CBitStream& stream);
    void ReadHeader(CBitStream& stream, int32_t msgId, MsgHeader* header);
    uint16_t ReadTrailer(CBitStream& stream);

protected:
    explicit CMsgBase(CProtocolBase* owner) : m_protocol(owner) {}
    CMsgBase(const CMsgBase&) = default;
    CMsgBase& operator=(const CMsgBase&) = default;
    ~CMsgBase() = default;

    CProtocolBase* m_protocol;
};

}  // namespace Tavik::Port
