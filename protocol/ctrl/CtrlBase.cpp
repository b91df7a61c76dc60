/*
 * Routes a received Ctrl frame to the handler for its message identifier. The stream must stand at
 * the body, because ReadAndHandle builds the message on the stack, parses it from there and calls
 * the handler only when the parse succeeds. The handler gets a reference that ends with the call,
 * so it must copy what it wants to keep.
 */
#include "protocol/ctrl/CtrlBase.h"

#include "protocol/Dispatch.h"

namespace Tavik::Protocol::Ctrl {

using Tavik::Port::ReadAndHandle;

void CCtrlBase::OnMessage(CBitStream& s, Tavik::Port::MsgHeader* header)
{
    // A frame with another protocol version is dropped without an answer, before its body is
    // parsed.
    if (header == nullptr || header->version != ProtocolVersion)
        return;
    switch (uint32_t(header->msgId)) {
    case CQryVersion::Id: return ReadAndHandle(this, s, &CCtrlBase::OnQryVersion);
    case CRpyVersion::Id: return ReadAndHandle(this, s, &CCtrlBase::OnRpyVersion);
    case CQryProtocol::Id: return ReadAndHandle(this, s, &CCtrlBase::OnQryProtocol);
    case CRpyProtocol::Id: return ReadAndHandle(this, s, &CCtrlBase::OnRpyProtocol);
    case CReqReboot::Id: return ReadAndHandle(this, s, &CCtrlBase::OnReqReboot);
    case CReqBoot::Id: return ReadAndHandle(this, s, &CCtrlBase::OnReqBoot);
    case CQryVersionSpec::Id: return ReadAndHandle(this, s, &CCtrlBase::OnQryVersionSpec);
    case CRpyVersionSpec::Id: return ReadAndHandle(this, s, &CCtrlBase::OnRpyVersionSpec);
    case CReqSetSerial::Id: return ReadAndHandle(this, s, &CCtrlBase::OnReqSetSerial);
    case CAckSetSerial::Id: return ReadAndHandle(this, s, &CCtrlBase::OnAckSetSerial);
    default: return;  // beyond the table
    }
}

}  // namespace Tavik::Protocol::Ctrl
