/*
 * Routes a received UI frame to the virtual handler for its message id, by way of ReadAndHandle.
 */
#include "protocol/ui/UIBase.h"

#include "protocol/Dispatch.h"

namespace Tavik::Protocol::UI {

using Tavik::Port::ReadAndHandle;

// Only the exact protocol version passes, unlike IT, which takes two. A null header or an unknown
// id ends the call without a handler being run, so a new message needs a case here.
void CUIBase::OnMessage(CBitStream& s, Tavik::Port::MsgHeader* header)
{
    if (header == nullptr || header->version != ProtocolVersion)
        return;
    switch (uint32_t(header->msgId)) {
    case CReqBegin::Id: return ReadAndHandle(this, s, &CUIBase::OnReqBegin);
    case CAckBegin::Id: return ReadAndHandle(this, s, &CUIBase::OnAckBegin);
    case CReqEnd::Id: return ReadAndHandle(this, s, &CUIBase::OnReqEnd);
    case CAckEnd::Id: return ReadAndHandle(this, s, &CUIBase::OnAckEnd);
    case CQryInfo::Id: return ReadAndHandle(this, s, &CUIBase::OnQryInfo);
    case CRpyInfo::Id: return ReadAndHandle(this, s, &CUIBase::OnRpyInfo);
    case CReqText::Id: return ReadAndHandle(this, s, &CUIBase::OnReqText);
    case CReqProgress::Id: return ReadAndHandle(this, s, &CUIBase::OnReqProgress);
    default: return;  // beyond the table
    }
}

}  // namespace Tavik::Protocol::UI
