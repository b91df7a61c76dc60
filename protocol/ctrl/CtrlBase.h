#pragma once

#include "protocol/Dispatch.h"
#include "protocol/ctrl/CtrlMessages.h"

namespace Tavik::Protocol::Ctrl {

// Dispatcher of the Ctrl protocol: accepts frames of version 0 with ids 0 to 9 and calls one handler per
// message; other frames are dropped silently. Handlers of messages that only go to the instrument exist so
// that the other side (the simulated instrument) can use the same base.
class CCtrlBase : public Tavik::Port::CDispatcher<CCtrlBase, kProtocolId>
{
public:
    explicit CCtrlBase(Tavik::Port::CPortBase* port) : CDispatcher(port, kProtocolVersion) {}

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

    static bool Accepts(int32_t version) { return version == kProtocolVersion; }
    // The dispatcher's table, in identifier order.
    static constexpr auto Slots()
    {
        using B = CCtrlBase;
        using Tavik::Port::Handles;
        return std::tuple(Handles(&B::OnQryVersion), Handles(&B::OnRpyVersion), Handles(&B::OnQryProtocol),
                          Handles(&B::OnRpyProtocol), Handles(&B::OnReqReboot), Handles(&B::OnReqBoot),
                          Handles(&B::OnQryVersionSpec), Handles(&B::OnRpyVersionSpec),
                          Handles(&B::OnReqSetSerial), Handles(&B::OnAckSetSerial));
    }
};

}  // namespace Tavik::Protocol::Ctrl
