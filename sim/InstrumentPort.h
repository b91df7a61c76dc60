#pragma once
// The instrument's end of the link: the frame layer of a USB port whose sends become bulk IN frames of the
// instrument and whose received blocks come from its bulk OUT pipe.
#include "port/PortUSBBase.h"
#include "protocol/ProtocolBase.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

class CInstrument;

class CInstrumentPort : public Tavik::Port::CPortUSBBase
{
public:
    CInstrumentPort(CInstrument& owner, std::int32_t maxFrameSize)
        : m_owner(owner), m_maxFrameSize(maxFrameSize)
    {
    }

    // Checks and dispatches one received block; returns the frame layer's code (0 when dispatched).
    int Receive(std::span<const std::uint8_t> block);

    void SendSync(Tavik::Port::CProtocolBase* protocol, CBitStream& stream) override;
    std::int32_t SendAsync(Tavik::Port::CProtocolBase* protocol, CBitStream& stream) override;
    std::int32_t GetMaxFrameSize() const override { return m_maxFrameSize; }
    std::string GetPortErrorText(const Tavik::Port::PortError* error) const override;

private:
    CInstrument& m_owner;
    std::int32_t m_maxFrameSize;
    std::int32_t m_nextWriteId = 1;
    std::vector<std::uint8_t> m_receiveBuffer;
};

// Writes a message into a buffer of its own and sends it on its protocol (the instrument's replies are
// small).
template <class Msg>
void SendMessage(Tavik::Port::CProtocolBase& protocol, Msg& msg)
{
    std::uint8_t buffer[4096];
    CBitStream stream(buffer, sizeof buffer * 8);
    msg.Write(stream);
    protocol.Send(stream);
}

}  // namespace sim
