/*
 * Routes a received IT frame to its handler. The message id picks the case, and ReadAndHandle gets
 * the stream together with the handler for that id. The handlers are virtual, so the call ends in
 * the override of the derived class.
 */
#include "protocol/it/ITBase.h"

#include "protocol/Dispatch.h"

namespace Tavik::Protocol::IT {

using Tavik::Port::ReadAndHandle;

// The version test looks at the frame, not at the version this object was made with, so a version
// 1 object also takes version 0 frames. A null header ends here too. A new message needs its own
// case, or it falls to default and is lost without a trace.
void CITBase::OnMessage(CBitStream& s, Tavik::Port::MsgHeader* header)
{
    if (header == nullptr || (header->version != 0 && header->version != 1))
        return;
    // As an unsigned value, a negative id becomes a very large one and ends in default.
    switch (uint32_t(header->msgId)) {
    case CQryInfo::Id: return ReadAndHandle(this, s, &CITBase::OnQryInfo);
    case CRpyInfo::Id: return ReadAndHandle(this, s, &CITBase::OnRpyInfo);
    case CReqXfrBegin::Id: return ReadAndHandle(this, s, &CITBase::OnReqXfrBegin);
    case CAckXfrBegin::Id: return ReadAndHandle(this, s, &CITBase::OnAckXfrBegin);
    case CReqXfrData::Id: return ReadAndHandle(this, s, &CITBase::OnReqXfrData);
    case CAckXfrData::Id: return ReadAndHandle(this, s, &CITBase::OnAckXfrData);
    case CReqXfrEnd::Id: return ReadAndHandle(this, s, &CITBase::OnReqXfrEnd);
    case CAckXfrEnd::Id: return ReadAndHandle(this, s, &CITBase::OnAckXfrEnd);
    case CReqErase::Id: return ReadAndHandle(this, s, &CITBase::OnReqErase);
    case CAckErase::Id: return ReadAndHandle(this, s, &CITBase::OnAckErase);
    case CReqReset::Id: return ReadAndHandle(this, s, &CITBase::OnReqReset);
    case CAckReset::Id: return ReadAndHandle(this, s, &CITBase::OnAckReset);
    case CReqChecksum::Id: return ReadAndHandle(this, s, &CITBase::OnReqChecksum);
    case CRpyChecksum::Id: return ReadAndHandle(this, s, &CITBase::OnRpyChecksum);
    case CReqMemDump::Id: return ReadAndHandle(this, s, &CITBase::OnReqMemDump);
    case CAckMemDump::Id: return ReadAndHandle(this, s, &CITBase::OnAckMemDump);
    case CReqMemWrite::Id: return ReadAndHandle(this, s, &CITBase::OnReqMemWrite);
    case CAckMemWrite::Id: return ReadAndHandle(this, s, &CITBase::OnAckMemWrite);
    default: return;  // beyond the table
    }
}

}  // namespace Tavik::Protocol::IT
