#pragma once

#include "protocol/ProtocolBase.h"
#include "protocol/ctrl/CtrlMessages.h"

namespace Tavik::Protocol::Ctrl {

// Dispatcher of the Ctrl protocol: accepts frames of version 0 with ids 0 to 9 and calls one handler per
// message; other frames are dropped silently. Handlers of messages that only go to the instrument exist so
// that the other side (the simulated instrument) can use the same base.
class CCtrlBase : public Tavik::Port::CProtocolBase
{
public:
    explicit CCtrlBase(Tavik::Port::CPortBase* port) : CProtocolBase(port, ProtocolVersion) {}

    void OnMessage(CBitStream& stream, Tavik::Port::MsgHeader* header) override;
    int32_t GetProtocolId() const override { return ProtocolId; }

    // Messages to the instrument.
    virtual void OnReqSetSerial(const CReqSetSerial& msg) = 0;
    virtual void OnQryVersionSpec(const CQryVersionSpec& msg) = 0;
    virtual void OnReqBoot(const CReqBoot& msg) = 0;
    virtual void OnReqReboot(const CReqReboot& msg) = 0;
    virtual void OnQryProtocol(const CQryProtocol& msg) = 0;
    virtual void OnQryVersion(const CQryVersion& msg) = 0;
    // Messages from the instrument.
    virtual void OnAckSetSerial(const CAckSetSerial& msg) = 0;
    virtual void OnRpyVersionSpec(const CRpyVersionSpec& msg) = 0;
    virtual void OnRpyProtocol(const CRpyProtocol& msg) = 0;
    virtual void OnRpyVersion(const CRpyVersion& msg) = 0;
};

}  // namespace Tavik::Protocol::Ctrl
