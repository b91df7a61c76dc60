/*
 * Registers the handlers of the running firmware on the port when constructed and takes them off
 * when destroyed, so its lifetime bounds the time they are registered.
 */
#include "sim/Firmware.h"

#include "sim/InstrumentPort.h"

namespace sim {

CFirmware::CFirmware(CInstrumentPort& port, CInstrument& instrument, bool update, bool speaksUI)
    : m_port(port)
{
    m_ctrl = std::make_unique<CCtrlFirmware>(&port, instrument, update, update && speaksUI);
    port.Register(m_ctrl.get());
    if (update) {
        m_it = std::make_unique<CITFirmware>(&port, instrument);
        port.Register(m_it.get());
    }
    if (update && speaksUI) {
        m_ui = std::make_unique<CUIFirmware>(&port, instrument);
        port.Register(m_ui.get());
    }
}

CFirmware::~CFirmware()
{
    // Must happen before the unique_ptrs free the handlers, as the port was given raw pointers.
    if (m_ui)
        m_port.Unregister(m_ui.get());
    if (m_it)
        m_port.Unregister(m_it.get());
    m_port.Unregister(m_ctrl.get());
}

}  // namespace sim
