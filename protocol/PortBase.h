#pragma once

#include "protocol/BitStream.h"
#include "protocol/MsgHeader.h"
#include "protocol/PortError.h"

#include <cstdint>
#include <string>

namespace Tavik::Port {

class CProtocolBase;

// One link to one instrument, shared by up to 15 protocols. Slot i holds the protocol whose GetProtocolId
// is i; empty slots hold the static dummy protocol, so no slot is ever null and a frame for a protocol that
// nobody registered is swallowed. The frame format is the business of the derived port.
class CPortBase
{
public:
    static constexpr int kSlotCount = 15;

    CPortBase();
    virtual ~CPortBase();
    CPortBase(const CPortBase&) = delete;
    CPortBase& operator=(const CPortBase&) = delete;

    // Puts the protocol into its slot and returns its id; -1 (nothing stored) for an id outside 0 to 14.
    virtual int Register(CProtocolBase* protocol);
    // Empties the protocol's slot if it still holds that protocol; returns the id, -1 as for Register.
    virtual int Unregister(CProtocolBase* protocol);

    // Checks and routes one received block; returns 0 or a PortErrorCode.
    virtual int OnReceive(CBitStream& stream) = 0;
    // Both send GetPos() / 8 bytes from the start of the stream's buffer as one block.
    virtual void SendSync(CProtocolBase* protocol, CBitStream& stream) = 0;
    // Returns a write id, or -1 when the frame cannot be sent.
    virtual int32_t SendAsync(CProtocolBase* protocol, CBitStream& stream) = 0;

    virtual int32_t GetHeaderSize() const = 0;
    virtual int32_t GetTrailerSize() const = 0;
    virtual int32_t GetMaxFrameSize() const = 0;
    // Text of the concrete port's own codes (above 7).
    virtual std::string GetPortErrorText(const PortError* error) const = 0;

    virtual void ReadHeader(CProtocolBase* protocol, CBitStream& stream, int32_t msgId,
                            MsgHeader* header) = 0;
    virtual void WriteHeader(CProtocolBase* protocol, CBitStream& stream, int32_t msgId, bool* sevenBit) = 0;
    virtual uint16_t ReadTrailer(CProtocolBase* protocol, CBitStream& stream) = 0;
    virtual void WriteTrailer(CProtocolBase* protocol, CBitStream& stream) = 0;

    bool IsRegistered(const CProtocolBase* protocol) const;
    void NotifyOpen();
    void NotifyClose();
    void NotifyError(const PortError* error);

    std::string GetErrorText(const PortError* error) const
    {
        if (error == nullptr)
            return {};
        if (const char* text = FrameErrorText(error->code))
            return text;
        return GetPortErrorText(error);
    }

protected:
    CProtocolBase* Slot(int id) const { return m_slots[id]; }

private:
    CProtocolBase* m_slots[kSlotCount];
};

}  // namespace Tavik::Port
