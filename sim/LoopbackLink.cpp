/*
 * Bridges the tool's port and the instrument through a second loopback port, the cable end. Tool
 * frames arrive at the cable end and go to BulkOut; listener callbacks carry bulk IN frames back
 * and open or close both ports as the instrument joins or leaves the bus.
 */
#include "sim/LoopbackLink.h"

namespace sim {

int CLoopbackLink::CCableEnd::OnReceive(CBitStream& stream)
{
    m_instrument.BulkOut({stream.GetData(), stream.GetSize() / 8});
    return 0;
}

CLoopbackLink::CLoopbackLink(CInstrument& instrument, Tavik::Port::CPortLoopback& toolPort)
    : m_instrument(instrument),
      m_tool(toolPort),
      m_cable(instrument, static_cast<std::int32_t>(instrument.Config().maxFrameSize))
{
    m_tool.Connect(m_cable);
    m_instrument.SetListener(this);
    // An instrument already on the bus has made its arrival call before this listener was set, so
    // it is attached here.
    if (m_instrument.IsOnBus())
        Attach();
}

CLoopbackLink::~CLoopbackLink()
{
    m_instrument.SetListener(nullptr);
    m_tool.Disconnect();
}

void CLoopbackLink::Attach()
{
    if (m_instrument.IsHeldOpen()) {
        m_instrument.Log("held open by another program; the tool's port stays closed");
        return;
    }
    m_tool.SetMaxFrameSize(static_cast<std::int32_t>(m_instrument.Config().maxFrameSize));
    // The cable end opens first, so the tool port has an open peer when it opens.
    if (!m_cable.IsOpen())
        m_cable.Open();
    if (!m_tool.IsOpen()) {
        ++m_opens;
        m_tool.Open();
    }
    // Fetches frames that were left in the instrument while the tool port was closed.
    OnBulkInReady(m_instrument);
}

void CLoopbackLink::Detach()
{
    if (m_tool.IsOpen())
        m_tool.Close();
    if (m_cable.IsOpen())
        m_cable.Close();
}

void CLoopbackLink::OnBusChanged(CInstrument&, bool onBus)
{
    if (onBus)
        Attach();
    else
        Detach();
}

void CLoopbackLink::OnBulkInReady(CInstrument&)
{
    // Taking frames now would remove them from the instrument with nowhere to go; Attach fetches
    // them later.
    if (!m_tool.IsOpen())
        return;
    while (auto frame = m_instrument.TakeBulkIn())
        m_tool.Inject(*frame);
}

void CLoopbackLink::OnInterruptReady(CInstrument&)
{
    while (auto record = m_instrument.TakeInterrupt())
        m_interrupts.push_back(*record);
}

}  // namespace sim
