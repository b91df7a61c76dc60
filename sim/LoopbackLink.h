#pragma once
// Connects an instrument to a tool-side loopback port in-process, without sockets: what the tool sends on
// the port reaches the instrument's bulk OUT pipe, the instrument's bulk IN frames are queued to the port,
// and the port opens when the instrument comes onto the bus and closes when it leaves.
//
// The port delivers as CPortLoopback does (DeliverOne / DeliverAll, or its scheduler hook); the instrument
// answers through its own IScheduler, so a test moves both: deliver the port, run the scheduler, repeat
// (CInstrumentRig does exactly that).
#include "port/PortLoopback.h"
#include "sim/Instrument.h"

#include <cstddef>
#include <vector>

namespace sim {

class CLoopbackLink : public IInstrumentListener
{
public:
    CLoopbackLink(CInstrument& instrument, Tavik::Port::CPortLoopback& toolPort);
    ~CLoopbackLink() override;
    CLoopbackLink(const CLoopbackLink&) = delete;
    CLoopbackLink& operator=(const CLoopbackLink&) = delete;

    // The interrupt records the instrument sent while linked, oldest first.
    const std::vector<InterruptRecordBytes>& Interrupts() const { return m_interrupts; }
    // Times the tool port was opened (the instrument arrived and was not held by another program).
    int Opens() const { return m_opens; }

    void OnBusChanged(CInstrument& instrument, bool onBus) override;
    void OnBulkInReady(CInstrument& instrument) override;
    void OnInterruptReady(CInstrument& instrument) override;

private:
    // The instrument's end of the cable: blocks the tool sends go to the instrument's bulk OUT pipe.
    class CCableEnd : public Tavik::Port::CPortLoopback
    {
    public:
        explicit CCableEnd(CInstrument& instrument, std::int32_t maxFrameSize)
            : CPortLoopback(maxFrameSize), m_instrument(instrument)
        {
        }
        int OnReceive(CBitStream& stream) override;

    private:
        CInstrument& m_instrument;
    };

    void Attach();
    void Detach();

    CInstrument& m_instrument;
    Tavik::Port::CPortLoopback& m_tool;
    CCableEnd m_cable;
    std::vector<InterruptRecordBytes> m_interrupts;
    int m_opens = 0;
};

}  // namespace sim
