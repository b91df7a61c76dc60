#pragma once

#include "protocol/Dispatch.h"
#include "protocol/ui/UIMessages.h"

namespace Tavik::Protocol::UI {

// Dispatcher of the UI protocol: accepts frames of version 1 with ids 0 to 7 and calls one handler per
// message; other frames are dropped silently.
class CUIBase : public Tavik::Port::CDispatcher<CUIBase, kProtocolId>
{
public:
    explicit CUIBase(Tavik::Port::CPortBase* port) : CDispatcher(port, kProtocolVersion) {}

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

    static bool Accepts(int32_t version) { return version == kProtocolVersion; }
    // The dispatcher's table, in identifier order.
    static constexpr auto Slots()
    {
        using B = CUIBase;
        using Tavik::Port::Handles;
        return std::tuple(Handles(&B::OnReqBegin), Handles(&B::OnAckBegin), Handles(&B::OnReqEnd),
                          Handles(&B::OnAckEnd), Handles(&B::OnQryInfo), Handles(&B::OnRpyInfo),
                          Handles(&B::OnReqText), Handles(&B::OnReqProgress));
    }
};

}  // namespace Tavik::Protocol::UI
