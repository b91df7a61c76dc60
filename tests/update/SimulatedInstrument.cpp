/*
 * Puts a simulated instrument behind a loopback port and drives both from the wx event loop.
 * Scheduled tasks and arriving frames each become one queued call, so a test advances everything
 * by pumping the loop. The port also makes up the USB description that the update engine reads,
 * taking it from the firmware now running.
 */
#include "tests/update/SimulatedInstrument.h"

#include "sim/Identity.h"

namespace test {

CLoopScheduler::TaskId CLoopScheduler::After(sim::Duration delay, Task task)
{
    const TaskId id = CManualScheduler::After(delay, std::move(task));
    // One call is queued per task, and each call runs at most one, so the loop gets a turn between
    // tasks.
    m_handler.CallAfter([this] { RunUntilIdle(1); });
    return id;
}

void CToolPort::DeliverOnLoop()
{
    SetScheduler([this] { m_handler.CallAfter([this] { DeliverOne(); }); });
    // The instrument's end of the cable receives what the tool sends.
    if (CPortLoopback* cable = GetPeer())
        cable->SetScheduler([this, cable] { m_handler.CallAfter([cable] { cable->DeliverOne(); }); });
}

const Ondel::USB::CDeviceDescription* CToolPort::GetDescription() const
{
    // A closed port hands out the last description filled while it was open, or null if there was
    // none.
    if (!CPortLoopback::IsOpen())
        return describeWhileClosed && m_described ? &m_description : nullptr;
    m_description.SetProductType(sim::kProductId);
    m_description.SetInterfaceKind(sim::kInterfaceKindMain);
    m_description.SetProduct(sim::kProduct);
    m_description.SetMaxFrameSize(uint32_t(GetMaxFrameSize()));
    m_description.SetVersion(m_instrument ? m_instrument->RunningVersion() : version);
    m_description.SetBuild(m_instrument ? m_instrument->RunningBuild() : build);
    if (m_instrument)
        m_description.SetImageKind(m_instrument->ImageKind());
    // Applied last, so that it replaces the real version and build set above.
    if (reportedVersion) {
        m_description.SetVersion(reportedVersion->first);
        m_description.SetBuild(reportedVersion->second);
    }
    m_described = true;
    return &m_description;
}

sim::InstrumentConfig CSimulatedInstrument::Config()
{
    sim::InstrumentConfig config;
    config.interruptInterval = sim::Duration{0};
    return config;
}

CSimulatedInstrument::CSimulatedInstrument(sim::InstrumentConfig config, bool plugged)
    : port(nullptr), instrument(std::move(config), scheduler), link(instrument, port)
{
    // The port is constructed before the instrument, so its pointer can be set only here. Plugging
    // in comes last, when frames already go through the loop.
    port.SetInstrument(&instrument);
    port.DeliverOnLoop();
    if (plugged)
        instrument.Plug();
}

}  // namespace test
