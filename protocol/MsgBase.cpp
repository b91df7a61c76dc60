/*
 * Gives messages the shared ending of Write and Read and passes header and trailer work to the
 * owning protocol. Without a protocol the header and trailer writers do nothing and ReadTrailer
 * returns 0.
 */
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

uint32_t CMsgBase::EndWrite(CBitStream& stream)
{
    WriteTrailer(stream);
    return stream.GetPos() / 8;
}

uint32_t CMsgBase::EndRead(CBitStream& stream, bool fits)
{
    ReadTrailer(stream);
    // Tested after the trailer, so an overrun while reading that also rejects the message.
    if (!fits || stream.Overrun())
        return 0;
    return stream.GetPos() / 8;
}

const uint8_t* CMsgBase::ReadRun(CBitStream& stream, uint32_t count)
{
    // The run points into the stream's own buffer and is valid just as long as that is. Comparing
    // with BytesLeft first also keeps count * 8 from overflowing.
    if (count > stream.BytesLeft() || stream.GetPos() % 8 != 0)
        return nullptr;
    const uint8_t* run = stream.GetData() + stream.GetPos() / 8;
    stream.SetPos(stream.GetPos() + count * 8);
    return run;
}

}  // namespace Tavik::Port
