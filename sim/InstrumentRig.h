#pragma once
// An instrument on a tool-side loopback port with a clock the test moves: the whole in-process setup in one
// object. Register the tool's protocols on ToolPort(), then RunFor / RunUntil deliver frames both ways and
// run the instrument's tasks in time order; simulated time passes only as far as the tasks need, so a
// one-second reboot or a realistic erase costs nothing in real time.
//
//   sim::CInstrumentRig rig;                  // healthy instrument, instant timing
//   MyCtrl ctrl(&rig.ToolPort());              // registers itself, gets OnOpen
//   ... ctrl sends CQryVersion ...
//   rig.RunUntil([&] { return ctrl.gotReply; });
#include "port/PortLoopback.h"
#include "sim/Instrument.h"
#include "sim/LoopbackLink.h"
#include "sim/ManualScheduler.h"

#include <chrono>
#include <functional>

namespace sim {

class CInstrumentRig
{
public:
    // The instrument is plugged in at once unless `plugged` is false.
    explicit CInstrumentRig(InstrumentConfig config = {}, bool plugged = true);

    CManualScheduler& Scheduler() { return m_scheduler; }
    CInstrument& Instrument() { return m_instrument; }
    Tavik::Port::CPortLoopback& ToolPort() { return m_toolPort; }
    CLoopbackLink& Link() { return m_link; }

    // Runs until `span` of simulated time has passed.
    void RunFor(Duration span);
    // Runs until `done` holds (checked after every step) or `limit` of simulated time has passed.
    bool RunUntil(const std::function<bool()>& done, Duration limit = std::chrono::seconds(600));

private:
    bool Step(Duration until);

    CManualScheduler m_scheduler;
    CInstrument m_instrument;
    Tavik::Port::CPortLoopback m_toolPort;
    CLoopbackLink m_link;
};

}  // namespace sim
