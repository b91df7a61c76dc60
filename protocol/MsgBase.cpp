#include "protocol/MsgBase.h"

#include "protocol/ProtocolBase.h"

namespace Tavik::Port {

void CMsgBase::WriteHeader(CBitStream& stream, int32_t msgId, bool* sevenBit)
{
    if (m_protocol != nullptr)
        m_protocol->WriteHeader(stream, msgId, sevenBit);
}

void CMsgBase::WriteTrailer(CBitStream& stream)
{
    if (m_protocol != nullptr)
        m_protocol->WriteTrailer(stream);
}

void CMsgBase::ReadHeader(CBitStream& stream, int32_t msgId, MsgHeader* header)
{
    if (m_protocol != nullptr)
        m_protocol->ReadHeader(stream, msgId, header);
}

uint16_t CMsgBase::ReadTrailer(CBitStream& stream)
{
    return m_protocol != nullptr ? m_protocol->ReadTrailer(stream) : 0;
}

}  // namespace Tavik::Port
