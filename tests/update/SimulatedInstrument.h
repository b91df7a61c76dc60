#pragma once
// The simulated instrument on the far side of a loopback port, driven by the wxBase event loop of the test:
// every frame the port receives and every task of the instrument is one queued call on the loop. Time in
// the instrument is virtual and jumps to its next task, so reboots and erases cost no real time.
#include "port/DevicePort.h"
#include "port/PortLoopback.h"
#include "sim/Instrument.h"
#include "sim/LoopbackLink.h"
#include "sim/ManualScheduler.h"
#include "usb/DeviceDescription.h"

#include <wx/event.h>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace test {

// Runs the instrument's tasks one by one from the event loop, in the order of their due times.
class CLoopScheduler : public sim::CManualScheduler
{
public:
    TaskId After(sim::Duration delay, Task task) override;

private:
    wxEvtHandler m_handler;
};

// The tool's port to the instrument, as the update engine sees a USB port. The description of the device
// follows the firmware the simulated instrument runs (or, without one, the version and build set here); it
// stays readable after the device went, as the last one seen, unless describeWhileClosed is cleared.
class CToolPort : public Tavik::Port::CPortLoopback, public Ondel::Port::IDevicePort
{
public:
    explicit CToolPort(const sim::CInstrument* instrument = nullptr) : m_instrument(instrument) {}
    void SetInstrument(const sim::CInstrument* instrument) { m_instrument = instrument; }

    bool describeWhileClosed = true;
    uint16_t version = 140;  // without an instrument
    uint16_t build = 700;
    // The instrument reports this version and build in place of its own (a firmware that lies).
    std::optional<std::pair<uint16_t, uint16_t>> reportedVersion;
    // Delivers every frame, the tool's and the instrument's, from the event loop (once linked).
    void DeliverOnLoop();

    Tavik::Port::CPortBase* GetFramePort() override { return this; }
    bool IsOpen() const override { return CPortLoopback::IsOpen(); }
    const Ondel::USB::CDeviceDescription* GetDescription() const override;

private:
    const sim::CInstrument* m_instrument;
    mutable Ondel::USB::CDeviceDescription m_description{0};
    mutable bool m_described = false;
    wxEvtHandler m_handler;
};

class CSimulatedInstrument
{
public:
    explicit CSimulatedInstrument(sim::InstrumentConfig config = Config(), bool plugged = true);

    // A healthy instrument without the periodic interrupt records (they would keep the loop busy).
    static sim::InstrumentConfig Config();

    CToolPort port;
    CLoopScheduler scheduler;
    sim::CInstrument instrument;
    sim::CLoopbackLink link;
};

}  // namespace test
