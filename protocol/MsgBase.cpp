#include "protocol/MsgBase.h"

#include "protocol/ProtocolBase.h"

namespace Tavik::Port {

void CMsgBase::WriteHeader(CBitStream& stream, int32_t msgId, bool* sevenBit)
{
    if (protocol != nullptr)
        protocol->WriteHeader(stream, msgId, sevenBit);
}

void CMsgBase::WriteTrailer(CBitStream& stream)
{
    if (protocol != nullptr)
        protocol->WriteTrailer(stream);
}

void CMsgBase::ReadHeader(CBitStream& stream, int32_t msgId, MsgHeader* header)
{
    if (protocol != nullptr)
        protocol->ReadHeader(stream, msgId, header);
}

uint16_t CMsgBase::ReadTrailer(CBitStream& stream)
{
    return protocol != nullptr ? protocol->ReadTrailer(stream) : 0;
}

}  // namespace Tavik::Port
