/*
 * Adapts the frame layer to the simulated instrument: a received block becomes a bit stream for
 * OnReceive, and a finished outgoing stream becomes a byte vector handed to the owner's Reply.
 */
#include "sim/InstrumentPort.h"

#include "sim/Instrument.h"

namespace sim {

int CInstrumentPort::Receive(std::span<const std::uint8_t> block)
{
    // The dispatchers read from a mutable stream; the block is copied so the caller's bytes stay untouched.
    m_receiveBuffer.assign(block.begin(), block.end());
    CBitStream stream(m_receiveBuffer.data(), static_cast<std::uint32_t>(m_receiveBuffer.size() * 8));
    return OnReceive(stream);
}

void CInstrumentPort::SendSync(Tavik::Port::CProtocolBase* protocol, CBitStream& stream)
{
    // The synchronous send takes the same path and drops the write id.
    SendAsync(protocol, stream);
}

std::int32_t CInstrumentPort::SendAsync(Tavik::Port::CProtocolBase* /*protocol*/, CBitStream& stream)
{
    if (stream.Overrun())
        return -1;
    // The position counts bits, so 80 bits make a 10-byte frame. Refused frames return -1 and use
    // up no write id.
    const std::uint32_t size = stream.GetPos() / 8;
    if (size > static_cast<std::uint32_t>(m_maxFrameSize))
        return -1;
    m_owner.Reply(std::vector<std::uint8_t>(stream.GetData(), stream.GetData() + size));
    return m_nextWriteId++;
}

std::string CInstrumentPort::GetPortErrorText(const Tavik::Port::PortError* error) const
{
    return "Instrument port error " + std::to_string(error != nullptr ? error->code : 0);
}

}  // namespace sim
