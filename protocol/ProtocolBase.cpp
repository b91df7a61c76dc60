#include "protocol/ProtocolBase.h"

#include "protocol/PortBase.h"

namespace Tavik::Port {

int32_t CProtocolBase::Send(CBitStream& stream)
{
    // Writes past the buffer were dropped, so an overrun frame is incomplete and must not go out.
    if (m_port == nullptr || stream.Overrun())
        return -1;
    return m_port->SendAsync(this, stream);
}

void CProtocolBase::WriteHeader(CBitStream& stream, int32_t msgId, bool* sevenBit)
{
    if (m_port != nullptr)
        m_port->WriteHeader(this, stream, msgId, sevenBit);
}

void CProtocolBase::WriteTrailer(CBitStream& stream)
{
    if (m_port != nullptr)
        m_port->WriteTrailer(this, stream);
}

void CProtocolBase::ReadHeader(CBitStream& stream, int32_t msgId, MsgHeader* header)
{
    if (m_port != nullptr)
        m_port->ReadHeader(this, stream, msgId, header);
}

uint16_t CProtocolBase::ReadTrailer(CBitStream& stream)
{
    return m_port != nullptr ? m_port->ReadTrailer(this, stream) : 0;
}

std::string CProtocolBase::GetErrorText(const PortError* error) const
{
    return m_port != nullptr ? m_port->GetErrorText(error) : std::string();
}

}  // namespace Tavik::Port
