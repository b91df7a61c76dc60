#pragma once
// Ctrl as the instrument answers it, in its OS and in its update firmware alike.
#include "protocol/ctrl/CtrlBase.h"

namespace sim {

class CInstrument;

class CCtrlFirmware : public Tavik::Protocol::Ctrl::CCtrlBase
{
public:
    CCtrlFirmware(Tavik::Port::CPortBase* port, CInstrument& instrument, bool speaksIT, bool speaksUI)
        : CCtrlBase(port), m_instrument(instrument), m_speaksIT(speaksIT), m_speaksUI(speaksUI)
    {
    }

    void OnReqSetSerial(const Tavik::Protocol::Ctrl::CReqSetSerial& msg) override;
    void OnQryVersionSpec(const Tavik::Protocol::Ctrl::CQryVersionSpec& msg) override;
    void OnReqBoot(const Tavik::Protocol::Ctrl::CReqBoot& msg) override;
    void OnReqReboot(const Tavik::Protocol::Ctrl::CReqReboot& msg) override;
    void OnQryProtocol(const Tavik::Protocol::Ctrl::CQryProtocol& msg) override;
    void OnQryVersion(const Tavik::Protocol::Ctrl::CQryVersion& msg) override;
    // Replies go from the instrument; receiving one means nothing to it.
    void OnAckSetSerial(const Tavik::Protocol::Ctrl::CAckSetSerial&) override {}
    void OnRpyVersionSpec(const Tavik::Protocol::Ctrl::CRpyVersionSpec&) override {}
    void OnRpyProtocol(const Tavik::Protocol::Ctrl::CRpyProtocol&) override {}
    void OnRpyVersion(const Tavik::Protocol::Ctrl::CRpyVersion&) override {}

private:
    CInstrument& m_instrument;
    bool m_speaksIT;
    bool m_speaksUI;
};

}  // namespace sim
