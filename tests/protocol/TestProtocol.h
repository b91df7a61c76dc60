#pragma once

#include "protocol/PortBase.h"
#include "protocol/ProtocolBase.h"
#include "tests/protocol/PortEventRecorder.h"

#include <string>
#include <vector>

namespace test {

// A bare protocol that records what its port tells it: the headers of its messages and where their bodies
// start, and the port's other news (PortEventRecorder.h).
class CRecordingProtocol : public CPortEventRecorder<Tavik::Port::CProtocolBase>
{
public:
    CRecordingProtocol(Tavik::Port::CPortBase* port, int32_t id, int32_t version = 0)
        : CPortEventRecorder(port, version), m_id(id)
    {
    }

    int32_t GetProtocolId() const override { return m_id; }
    void OnMessage(CBitStream& stream, Tavik::Port::MsgHeader* header) override
    {
        headers.push_back(*header);
        bodyPositions.push_back(stream.GetPos());
    }

    std::vector<Tavik::Port::MsgHeader> headers;
    std::vector<uint32_t> bodyPositions;

private:
    int32_t m_id;
};

}  // namespace test
