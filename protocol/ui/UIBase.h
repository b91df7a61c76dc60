#pragma once

#include "protocol/ProtocolBase.h"
#include "protocol/ui/UIMessages.h"

namespace Tavik::Protocol::UI {

// Dispatcher of the UI protocol: accepts frames of version 1 with ids 0 to 7 and calls one handler per
// message; other frames are dropped silently.
class CUIBase : public Tavik::Port::CProtocolBase
{
public:
    explicit CUIBase(Tavik::Port::CPortBase* port) : CProtocolBase(port, ProtocolVersion) {}

    void OnMessage(CBitStream& stream, Tavik::Port::MsgHeader* header) override;
    int32_t GetProtocolId() const override { return ProtocolId; }

    // Messages to the instrument.
    virtual void OnReqProgress(const CReqProgress& msg) = 0;
    virtual void OnReqText(const CReqText& msg) = 0;
    virtual void OnQryInfo(const CQryInfo& msg) = 0;
    virtual void OnReqEnd(const CReqEnd& msg) = 0;
    virtual void OnReqBegin(const CReqBegin& msg) = 0;
    // Messages from the instrument.
    virtual void OnRpyInfo(const CRpyInfo& msg) = 0;
    virtual void OnAckEnd(const CAckEnd& msg) = 0;
    virtual void OnAckBegin(const CAckBegin& msg) = 0;
};

}  // namespace Tavik::Protocol::UI
