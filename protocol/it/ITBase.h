#pragma once

#include "protocol/Dispatch.h"
#include "protocol/it/ITMessages.h"

namespace Tavik::Protocol::IT {

// Dispatcher of the IT protocol: sends with the version given to it (the transfer client uses 1), accepts
// frames of versions 0 and 1 with ids 0 to 17 and calls one handler per message; other frames are dropped
// silently.
class CITBase : public Tavik::Port::CDispatcher<CITBase, kProtocolId>
{
public:
    CITBase(Tavik::Port::CPortBase* port, int32_t version) : CDispatcher(port, version) {}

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

    static bool Accepts(int32_t version) { return version == 0 || version == 1; }
    // The dispatcher's table, in identifier order.
    static constexpr auto Slots()
    {
        using B = CITBase;
        using Tavik::Port::Handles;
        return std::tuple(Handles(&B::OnQryInfo), Handles(&B::OnRpyInfo), Handles(&B::OnReqXfrBegin),
                          Handles(&B::OnAckXfrBegin), Handles(&B::OnReqXfrData), Handles(&B::OnAckXfrData),
                          Handles(&B::OnReqXfrEnd), Handles(&B::OnAckXfrEnd), Handles(&B::OnReqErase),
                          Handles(&B::OnAckErase), Handles(&B::OnReqReset), Handles(&B::OnAckReset),
                          Handles(&B::OnReqChecksum), Handles(&B::OnRpyChecksum), Handles(&B::OnReqMemDump),
                          Handles(&B::OnAckMemDump), Handles(&B::OnReqMemWrite), Handles(&B::OnAckMemWrite));
    }
};

}  // namespace Tavik::Protocol::IT
