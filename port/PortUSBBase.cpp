#include "port/PortUSBBase.h"

#include "protocol/Crc16.h"
#include "protocol/ProtocolBase.h"

namespace Tavik::Port {

int CPortUSBBase::OnReceive(CBitStream& stream)
{
    const uint32_t bits = stream.GetSize();
    if (bits < kMinFrameSize * 8 || bits % 8 != 0)
        return BufferSizeError;
    const uint32_t n = bits / 8;

    stream.SetPos(0);
    if (stream.Read32() != n)
        return BufferSizeError;
    if (stream.PeekBits((n - kTrailerSize) * 8, 16) != Crc16(stream.GetData(), n - kTrailerSize, 0xFFFF))
        return MessageCrcError;
    const uint32_t protocolId = stream.Read32();
    if (protocolId >= uint32_t(kSlotCount))
        return UnknownProtocol;
    const int32_t version = int32_t(stream.Read32());
    const int32_t msgId = int32_t(stream.Read32());

    m_header = MsgHeader{int32_t(protocolId), version, msgId, false, int32_t(n - kMinFrameSize)};
    Slot(int(protocolId))->OnMessage(stream, &m_header);
    return 0;
}

void CPortUSBBase::ReadHeader(CProtocolBase*, CBitStream&, int32_t, MsgHeader* header)
{
    if (header != nullptr)
        *header = m_header;
}

void CPortUSBBase::WriteHeader(CProtocolBase* protocol, CBitStream& stream, int32_t msgId, bool* sevenBit)
{
    stream.SetPos(32);
    stream.Write32(uint32_t(protocol->GetProtocolId()));
    stream.Write32(uint32_t(protocol->GetVersion()));
    stream.Write32(uint32_t(msgId));
    if (sevenBit != nullptr)
        *sevenBit = false;
}

uint16_t CPortUSBBase::ReadTrailer(CProtocolBase*, CBitStream& stream)
{
    return stream.Read16();
}

void CPortUSBBase::WriteTrailer(CProtocolBase*, CBitStream& stream)
{
    const uint32_t n = stream.GetPos() / 8;
    stream.PutBits(0, n + kTrailerSize, 32);
    // A frame that overflowed its buffer gets no CRC over memory it does not own; Send refuses it anyway.
    const bool fits = !stream.Overrun();
    stream.Write16(fits ? Crc16(stream.GetData(), n, 0xFFFF) : 0);
}

}  // namespace Tavik::Port
