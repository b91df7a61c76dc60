#pragma once

#include "protocol/ProtocolBase.h"
#include "protocol/it/ITMessages.h"

namespace Tavik::Protocol::IT {

// Dispatcher of the IT protocol: sends with the version given to it (the transfer client uses 1), accepts
// frames of versions 0 and 1 with ids 0 to 17 and calls one handler per message; other frames are dropped
// silently.
class CITBase : public Tavik::Port::CProtocolBase
{
public:
    CITBase(Tavik::Port::CPortBase* port, int32_t version) : CProtocolBase(port, version) {}

    void OnMessage(CBitStream& stream, Tavik::Port::MsgHeader* header) override;
    int32_t GetProtocolId() const override { return ProtocolId; }

    // Messages to the instrument.
    virtual void OnReqChecksum(const CReqChecksum& msg) = 0;
    virtual void OnReqMemWrite(const CReqMemWrite& msg) = 0;
    virtual void OnReqMemDump(const CReqMemDump& msg) = 0;
    virtual void OnReqReset(const CReqReset& msg) = 0;
    virtual void OnReqErase(const CReqErase& msg) = 0;
    virtual void OnReqXfrEnd(const CReqXfrEnd& msg) = 0;
    virtual void OnReqXfrData(const CReqXfrData& msg) = 0;
    virtual void OnReqXfrBegin(const CReqXfrBegin& msg) = 0;
    virtual void OnQryInfo(const CQryInfo& msg) = 0;
    // Messages from the instrument.
    virtual void OnRpyChecksum(const CRpyChecksum& msg) = 0;
    virtual void OnAckMemWrite(const CAckMemWrite& msg) = 0;
    virtual void OnAckMemDump(const CAckMemDump& msg) = 0;
    virtual void OnAckReset(const CAckReset& msg) = 0;
    virtual void OnAckErase(const CAckErase& msg) = 0;
    virtual void OnAckXfrEnd(const CAckXfrEnd& msg) = 0;
    virtual void OnAckXfrData(const CAckXfrData& msg) = 0;
    virtual void OnAckXfrBegin(const CAckXfrBegin& msg) = 0;
    virtual void OnRpyInfo(const CRpyInfo& msg) = 0;
};

}  // namespace Tavik::Protocol::IT
