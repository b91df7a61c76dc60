#pragma once

#include "port/PortBase.h"
#include "protocol/ProtocolBase.h"

#include <string>
#include <vector>

namespace test {

// A bare protocol that records what its port tells it.
class CRecordingProtocol : public Tavik::Port::CProtocolBase
{
public:
    CRecordingProtocol(Tavik::Port::CPortBase* port, int32_t id, int32_t version = 0)
        : CProtocolBase(port, version), m_id(id)
    {
    }

    int32_t GetProtocolId() const override { return m_id; }
    void OnMessage(CBitStream& stream, Tavik::Port::MsgHeader* header) override
    {
        headers.push_back(*header);
        bodyPositions.push_back(stream.GetPos());
    }
    void OnSent(int32_t writeId) override { sent.push_back(writeId); }
    void OnOpen() override { events += "O"; }
    void OnClose() override { events += "C"; }
    void OnError(Tavik::Port::PortError* error) override { errors.push_back(*error); }

    std::vector<Tavik::Port::MsgHeader> headers;
    std::vector<uint32_t> bodyPositions;
    std::vector<int32_t> sent;
    std::vector<Tavik::Port::PortError> errors;
    std::string events;

private:
    int32_t m_id;
};

}  // namespace test
