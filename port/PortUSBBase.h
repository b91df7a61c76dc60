#pragma once

#include "protocol/PortBase.h"

namespace Tavik::Port {

// The frame of a USB link, one frame per bulk block, all numbers big-endian:
//
//   offset 0   length      4  total frame length, through the CRC
//          4   protocolId  4  7 Ctrl, 2 IT, 6 UI
//          8   version     4  the sending protocol object's version
//         12   msgId       4
//         16   body        length - 18
//   length-2   crc         2  Crc16 from 0xFFFF over bytes 0 to length - 3
//
// Moving bytes is left to the concrete port.
class CPortUSBBase : public CPortBase
{
public:
    static constexpr uint32_t kHeaderSize = 16;
    static constexpr uint32_t kTrailerSize = 2;
    static constexpr uint32_t kMinFrameSize = kHeaderSize + kTrailerSize;

    // Checks length, CRC and protocol identifier of one received block, in that order, and hands the frame
    // to the protocol in its slot with the stream at the body. Returns 0 or BufferSizeError (also for a
    // block too short to hold a frame), MessageCrcError, UnknownProtocol.
    int OnReceive(CBitStream& stream) override;

    int32_t GetHeaderSize() const override { return kHeaderSize; }
    int32_t GetTrailerSize() const override { return kTrailerSize; }
    int32_t GetMaxFrameSize() const override { return 0; }

    // The header of the frame being dispatched is copied to header; the stream stays at the body.
    void ReadHeader(CProtocolBase* protocol, CBitStream& stream, int32_t msgId, MsgHeader* header) override;
    // Leaves room for the length and writes protocol id, version and message id; a USB link never needs
    // the 7-bit-safe form, so *sevenBit becomes false.
    void WriteHeader(CProtocolBase* protocol, CBitStream& stream, int32_t msgId, bool* sevenBit) override;
    uint16_t ReadTrailer(CProtocolBase* protocol, CBitStream& stream) override;
    // Back-patches the length and appends the CRC over everything before it.
    void WriteTrailer(CProtocolBase* protocol, CBitStream& stream) override;

protected:
    MsgHeader m_header;
};

}  // namespace Tavik::Port
