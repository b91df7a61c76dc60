/*
 * Alternates between delivering the port's frames and running one scheduler task, so that each
 * side sees the other's output before simulated time moves on.
 */
#include "sim/InstrumentRig.h"

namespace sim {

CInstrumentRig::CInstrumentRig(InstrumentConfig config, bool plugged)
    : m_instrument(std::move(config), m_scheduler),
      m_toolPort(static_cast<std::int32_t>(m_instrument.Config().maxFrameSize)),
      m_link(m_instrument, m_toolPort)
{
    // Plugging in comes last because the link has registered as the instrument's listener by then.
    if (plugged)
        m_instrument.Plug();
}

// One step: everything queued on the port both ways, then the next instrument task due by `until`.
bool CInstrumentRig::Step(Duration until)
{
    m_toolPort.DeliverAll();
    return m_scheduler.RunNext(until);
}

void CInstrumentRig::RunFor(Duration span)
{
    const Duration until = m_scheduler.Now() + span;
    while (Step(until)) {}
    m_toolPort.DeliverAll();
    // The last task may lie before the end: with a span of 10 and a last task at 7, this moves the
    // clock the remaining 3.
    m_scheduler.AdvanceBy(until - m_scheduler.Now());
}

bool CInstrumentRig::RunUntil(const std::function<bool()>& done, Duration limit)
{
    const Duration until = m_scheduler.Now() + limit;
    for (;;) {
        if (done())
            return true;
        const bool ran = Step(until);
        if (done())
            return true;
        // Without a task run, frames may still be queued in either direction, so the loop gives up
        // only when both queues are empty too.
        if (!ran && m_toolPort.Pending() == 0 &&
            (m_toolPort.GetPeer() == nullptr || m_toolPort.GetPeer()->Pending() == 0))
            break;
    }
    return done();
}

}  // namespace sim
