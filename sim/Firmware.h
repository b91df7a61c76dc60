#pragma once
// The firmware that runs: its protocol handlers registered on the instrument's port for as long as it runs.
// The OS speaks Ctrl only; the update firmware also IT and, unless configured otherwise, UI.
#include "sim/CtrlFirmware.h"
#include "sim/ITFirmware.h"
#include "sim/UIFirmware.h"

#include <memory>

namespace sim {

class CInstrument;
class CInstrumentPort;

class CFirmware
{
public:
    CFirmware(CInstrumentPort& port, CInstrument& instrument, bool update, bool speaksUI);
    ~CFirmware();
    CFirmware(const CFirmware&) = delete;
    CFirmware& operator=(const CFirmware&) = delete;

private:
    CInstrumentPort& m_port;
    std::unique_ptr<CCtrlFirmware> m_ctrl;
    std::unique_ptr<CITFirmware> m_it;
    std::unique_ptr<CUIFirmware> m_ui;
};

}  // namespace sim
