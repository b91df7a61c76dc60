#pragma once

#include "protocol/BitStream.h"
#include "protocol/MsgHeader.h"
#include "protocol/PortError.h"

#include <cstdint>
#include <string>

namespace Tavik::Port {

class CPortBase;

// One protocol endpoint in a numbered slot of a port. It receives the frames that carry its protocol
// identifier (OnMessage) and the port's link events, and it reaches the port's frame format through the
// forwarders below, so messages never know how a frame looks.
class CProtocolBase
{
public:
    CProtocolBase(CPortBase* port, int32_t version) : m_version(version), m_port(port) {}
    virtual ~CProtocolBase() = default;
    CProtocolBase(const CProtocolBase&) = delete;
    CProtocolBase& operator=(const CProtocolBase&) = delete;

    virtual void OnSent(int32_t /*writeId*/) {}
    virtual void OnMessage(CBitStream& stream, MsgHeader* header) = 0;
    virtual void OnOpen() {}
    virtual void OnClose() {}
    virtual void OnError(PortError* /*error*/) {}
    virtual int32_t GetProtocolId() const = 0;

    int32_t GetVersion() const { return m_version; }
    CPortBase* GetPort() const { return m_port; }

    // Hands the finished frame (bytes 0 to GetPos() / 8) to the port's SendAsync and returns its result.
    // A frame that did not fit its buffer, or a protocol without a port, is refused with -1.
    int32_t Send(CBitStream& stream);

    void WriteHeader(CBitStream& stream, int32_t msgId, bool* sevenBit);
    void WriteTrailer(CBitStream& stream);
    void ReadHeader(CBitStream& stream, int32_t msgId, MsgHeader* header);
    uint16_t ReadTrailer(CBitStream& stream);
    std::string GetErrorText(const PortError* error) const;

protected:
    int32_t m_version;
    CPortBase* m_port;
};

}  // namespace Tavik::Port
