#pragma once

#include "protocol/MsgBase.h"

#include <cstdint>

// IT (image transfer), protocol 2, versions 0 and 1: where the image goes, erasing, and the transfer itself
// (begin, data blocks, end with a byte sum). Byte runs read from a frame point into it and are valid only
// during the handler call.
namespace Tavik::Protocol::IT {

using Tavik::Port::CMsgBase;
using Tavik::Port::CProtocolBase;

constexpr int32_t ProtocolId = 2;
constexpr int32_t LastMsgId = 17;

// Tool to instrument, empty: asks for CRpyInfo.
class CQryInfo : public CMsgBase
{
public:
    static constexpr int32_t Id = 0;
    explicit CQryInfo(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;
};

struct InfoEntry
{
    uint32_t address = 0;  // start address
    uint32_t extent = 0;
    uint32_t blockSize = 0;  // erase block size at that address
};

struct InfoList
{
    static constexpr uint32_t MaxEntries = 16;
    uint32_t count = 0;
    InfoEntry entries[MaxEntries] = {};
};

// Instrument to tool: three lists, each a 16-bit count and count entries of three 32-bit values. A frame
// with a list count above 16 is not a CRpyInfo this side can read and is dropped; the writer sends the count
// as it is and at most 16 entries.
class CRpyInfo : public CMsgBase
{
public:
    static constexpr int32_t Id = 1;
    static constexpr int ListCount = 3;
    explicit CRpyInfo(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    InfoList lists[ListCount];
};

// Tool to instrument, 12 bytes.
class CReqXfrBegin : public CMsgBase
{
public:
    static constexpr int32_t Id = 2;
    explicit CReqXfrBegin(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint16_t memory = 0;  // 0 from the tool (1 names RAM)
    uint16_t option = 0;
    uint32_t address = 0;  // address of the first byte sent
    uint32_t length = 0;   // bytes carried by all following CReqXfrData
};

// The five acknowledgements share this body: one 16-bit result, 0 for success, widened to 32 bits.
class CAckBase : public CMsgBase
{
public:
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    int32_t msgId;
    uint32_t result = 0;

protected:
    CAckBase(CProtocolBase* p, int32_t id) : CMsgBase(p), msgId(id) {}
};

class CAckXfrBegin : public CAckBase
{
public:
    static constexpr int32_t Id = 3;
    explicit CAckXfrBegin(CProtocolBase* p) : CAckBase(p, Id) {}
};

// Tool to instrument: a byte run. The frame is 22 + length bytes.
class CReqXfrData : public CMsgBase
{
public:
    static constexpr int32_t Id = 4;
    static constexpr uint32_t Overhead = 22;  // frame bytes besides the data
    explicit CReqXfrData(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

class CAckXfrData : public CAckBase
{
public:
    static constexpr int32_t Id = 5;
    explicit CAckXfrData(CProtocolBase* p) : CAckBase(p, Id) {}
};

// Tool to instrument: the 16-bit sum of all data bytes sent since CReqXfrBegin.
class CReqXfrEnd : public CMsgBase
{
public:
    static constexpr int32_t Id = 6;
    explicit CReqXfrEnd(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint16_t checksum = 0;
};

class CAckXfrEnd : public CAckBase
{
public:
    static constexpr int32_t Id = 7;
    explicit CAckXfrEnd(CProtocolBase* p) : CAckBase(p, Id) {}
};

// Tool to instrument, 8 bytes: erase one block, counted from 0.
class CReqErase : public CMsgBase
{
public:
    static constexpr int32_t Id = 8;
    explicit CReqErase(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint16_t memory = 0;
    uint16_t option = 0;
    uint32_t block = 0;
};

class CAckErase : public CAckBase
{
public:
    static constexpr int32_t Id = 9;
    explicit CAckErase(CProtocolBase* p) : CAckBase(p, Id) {}
};

// Tool to instrument, empty. Not sent by the tool.
class CReqReset : public CMsgBase
{
public:
    static constexpr int32_t Id = 10;
    explicit CReqReset(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;
};

class CAckReset : public CAckBase
{
public:
    static constexpr int32_t Id = 11;
    explicit CAckReset(CProtocolBase* p) : CAckBase(p, Id) {}
};

// Tool to instrument (7-bit-safe form: the 32-bit fields take five bytes). Not sent by the tool.
class CReqChecksum : public CMsgBase
{
public:
    static constexpr int32_t Id = 12;
    explicit CReqChecksum(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint8_t target = 0;
    uint8_t option = 0;
    uint32_t start = 0;
    uint32_t count = 0;
};

// Instrument to tool (7-bit-safe form as CReqChecksum). Not expected by the tool.
class CRpyChecksum : public CMsgBase
{
public:
    static constexpr int32_t Id = 13;
    explicit CRpyChecksum(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint8_t result = 0;
    uint32_t checksum = 0;
};

// Tool to instrument. Not sent by the tool.
class CReqMemDump : public CMsgBase
{
public:
    static constexpr int32_t Id = 14;
    explicit CReqMemDump(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint16_t target = 0;
    uint16_t option = 0;
    uint32_t start = 0;
    uint32_t count = 0;
};

// Instrument to tool: result, then a byte run. Not expected by the tool.
class CAckMemDump : public CMsgBase
{
public:
    static constexpr int32_t Id = 15;
    explicit CAckMemDump(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint16_t result = 0;
    uint32_t count = 0;
    const uint8_t* data = nullptr;
};

// Tool to instrument. Not sent by the tool. extra is on the wire only when the version of the protocol
// object that writes or reads the message is not 0 (not the version in the received header).
class CReqMemWrite : public CMsgBase
{
public:
    static constexpr int32_t Id = 16;
    explicit CReqMemWrite(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint16_t target = 0;
    uint16_t option = 0;
    uint32_t start = 0;
    uint32_t extra = 0;
    uint32_t count = 0;
    const uint8_t* data = nullptr;

private:
    bool HasExtra() const;
};

// Instrument to tool. Not expected by the tool.
class CAckMemWrite : public CMsgBase
{
public:
    static constexpr int32_t Id = 17;
    explicit CAckMemWrite(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint16_t result = 0;
    uint32_t count = 0;
};

}  // namespace Tavik::Protocol::IT
