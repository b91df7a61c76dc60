#pragma once
// UI as the update firmware answers it: the display description, taking and handing back the display, and
// the texts and progress values it shows.
#include "protocol/ui/UIBase.h"

namespace sim {

class CInstrument;

class CUIFirmware : public Tavik::Protocol::UI::CUIBase
{
public:
    CUIFirmware(Tavik::Port::CPortBase* port, CInstrument& instrument)
        : CUIBase(port), m_instrument(instrument)
    {
    }

    void OnReqProgress(const Tavik::Protocol::UI::CReqProgress& msg) override;
    void OnReqText(const Tavik::Protocol::UI::CReqText& msg) override;
    void OnQryInfo(const Tavik::Protocol::UI::CQryInfo& msg) override;
    void OnReqEnd(const Tavik::Protocol::UI::CReqEnd& msg) override;
    void OnReqBegin(const Tavik::Protocol::UI::CReqBegin& msg) override;
    void OnRpyInfo(const Tavik::Protocol::UI::CRpyInfo&) override {}
    void OnAckEnd(const Tavik::Protocol::UI::CAckEnd&) override {}
    void OnAckBegin(const Tavik::Protocol::UI::CAckBegin&) override {}

private:
    CInstrument& m_instrument;
};

}  // namespace sim
