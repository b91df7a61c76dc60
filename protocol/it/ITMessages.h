#pragma once

#include "protocol/Message.h"

#include <cstdint>

// IT (image transfer), protocol 2, versions 0 and 1: where the image goes, erasing, and the transfer itself
// (begin, data blocks, end with a byte sum). Byte runs read from a frame point into it and are valid only
// during the handler call.
namespace Tavik::Protocol::IT {

using Tavik::Port::CMessage, Tavik::Port::CMsgBase, Tavik::Port::CProtocolBase, Tavik::Port::Field,
    Tavik::Port::Form, Tavik::Port::Run;

constexpr int32_t kProtocolId = 2;
constexpr int32_t kLastMsgId = 17;

// Tool to instrument, empty: asks for CRpyInfo.
struct CQryInfo : CMessage<CQryInfo, 0, "QryInfo">
{
    using CMessage::CMessage;
};

struct InfoEntry
{
    uint32_t address = 0;  // start address
    uint32_t extent = 0;
    uint32_t blockSize = 0;  // erase block size at that address
};

struct InfoList
{
    static constexpr uint32_t kMaxEntries = 16;
    uint32_t count = 0;
    InfoEntry entries[kMaxEntries] = {};
};

// Instrument to tool: three lists, each a 16-bit count and count entries of three 32-bit values. A frame
// with a list count above 16 is not a CRpyInfo this side can read and is dropped; the writer sends the count
// as it is and at most 16 entries.
struct CRpyInfo : CMessage<CRpyInfo, 1, "RpyInfo">
{
    static constexpr int kListCount = 3;
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        using Tavik::Port::Overflow;
        const auto list = Tavik::Port::List<Overflow::Reject>(
            Field<16>(&InfoList::count), &InfoList::entries, Field<32>(&InfoEntry::address),
            Field<32>(&InfoEntry::extent), Field<32>(&InfoEntry::blockSize));
        return std::tuple(Tavik::Port::Each(&CRpyInfo::lists, list));
    }

    InfoList lists[kListCount];
};

// Tool to instrument, 12 bytes.
struct CReqXfrBegin : CMessage<CReqXfrBegin, 2, "ReqXfrBegin">
{
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        using M = CReqXfrBegin;
        return std::tuple(Field<16>(&M::memory), Field<16>(&M::option), Field<32>(&M::address),
                          Field<32>(&M::length));
    }

    uint16_t memory = 0;  // 0 from the tool (1 names RAM)
    uint16_t option = 0;
    uint32_t address = 0;  // address of the first byte sent
    uint32_t length = 0;   // bytes carried by all following CReqXfrData
};

// The five acknowledgements share this body, and its writer and reader: one 16-bit result, 0 for success,
// widened to 32 bits. The message id is the object's own, set by each acknowledgement's constructor.
class CAckBase : public CMsgBase
{
public:
    uint32_t Write(CBitStream& s) override { return Tavik::Port::WriteFields(*this, s, msgId); }
    uint32_t Read(CBitStream& s) override { return Tavik::Port::ReadFields(*this, s, msgId); }
    static constexpr auto Fields() { return std::tuple(Field<16>(&CAckBase::result)); }

    int32_t msgId;
    uint32_t result = 0;

protected:
    CAckBase(CProtocolBase* p, int32_t id) : CMsgBase(p), msgId(id) {}
};

template <int32_t MsgId, Tavik::Port::MessageName MsgName>
struct CAck : CAckBase, Tavik::Port::MessageIdentity<MsgId, MsgName>
{
    explicit CAck(CProtocolBase* p) : CAckBase(p, MsgId) {}
};

struct CAckXfrBegin : CAck<3, "AckXfrBegin">
{
    using CAck::CAck;
};

// Tool to instrument: a byte run. The frame is 22 + length bytes.
struct CReqXfrData : CMessage<CReqXfrData, 4, "ReqXfrData">
{
    static constexpr uint32_t kOverhead = 22;  // frame bytes besides the data
    using CMessage::CMessage;
    static constexpr auto Fields() { return std::tuple(Run(&CReqXfrData::length, &CReqXfrData::data)); }

    uint32_t length = 0;
    const uint8_t* data = nullptr;
};

struct CAckXfrData : CAck<5, "AckXfrData">
{
    using CAck::CAck;
};

// Tool to instrument: the 16-bit sum of all data bytes sent since CReqXfrBegin.
struct CReqXfrEnd : CMessage<CReqXfrEnd, 6, "ReqXfrEnd">
{
    using CMessage::CMessage;
    static constexpr auto Fields() { return std::tuple(Field<16>(&CReqXfrEnd::checksum)); }

    uint16_t checksum = 0;
};

struct CAckXfrEnd : CAck<7, "AckXfrEnd">
{
    using CAck::CAck;
};

// Tool to instrument, 8 bytes: erase one block, counted from 0.
struct CReqErase : CMessage<CReqErase, 8, "ReqErase">
{
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        return std::tuple(Field<16>(&CReqErase::memory), Field<16>(&CReqErase::option),
                          Field<32>(&CReqErase::block));
    }

    uint16_t memory = 0;
    uint16_t option = 0;
    uint32_t block = 0;
};

struct CAckErase : CAck<9, "AckErase">
{
    using CAck::CAck;
};

// Tool to instrument, empty. Not sent by the tool.
struct CReqReset : CMessage<CReqReset, 10, "ReqReset">
{
    using CMessage::CMessage;
};

struct CAckReset : CAck<11, "AckReset">
{
    using CAck::CAck;
};

// Tool to instrument (7-bit-safe form: the 32-bit fields take five bytes). Not sent by the tool.
struct CReqChecksum : CMessage<CReqChecksum, 12, "ReqChecksum">
{
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        using M = CReqChecksum;
        return std::tuple(Field<8>(&M::target), Field<8>(&M::option), Field<32, Form::SevenBit>(&M::start),
                          Field<32, Form::SevenBit>(&M::count));
    }

    uint8_t target = 0;
    uint8_t option = 0;
    uint32_t start = 0;
    uint32_t count = 0;
};

// Instrument to tool (7-bit-safe form as CReqChecksum). Not expected by the tool.
struct CRpyChecksum : CMessage<CRpyChecksum, 13, "RpyChecksum">
{
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        return std::tuple(Field<8>(&CRpyChecksum::result),
                          Field<32, Form::SevenBit>(&CRpyChecksum::checksum));
    }

    uint8_t result = 0;
    uint32_t checksum = 0;
};

// Tool to instrument. Not sent by the tool.
struct CReqMemDump : CMessage<CReqMemDump, 14, "ReqMemDump">
{
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        using M = CReqMemDump;
        return std::tuple(Field<16>(&M::target), Field<16>(&M::option), Field<32>(&M::start),
                          Field<32>(&M::count));
    }

    uint16_t target = 0;
    uint16_t option = 0;
    uint32_t start = 0;
    uint32_t count = 0;
};

// Instrument to tool: result, then a byte run. Not expected by the tool.
struct CAckMemDump : CMessage<CAckMemDump, 15, "AckMemDump">
{
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        return std::tuple(Field<16>(&CAckMemDump::result), Run(&CAckMemDump::count, &CAckMemDump::data));
    }

    uint16_t result = 0;
    uint32_t count = 0;
    const uint8_t* data = nullptr;
};

// Tool to instrument. Not sent by the tool. extra is on the wire only when the version of the protocol
// object that writes or reads the message is 1 or above (not the version in the received header).
struct CReqMemWrite : CMessage<CReqMemWrite, 16, "ReqMemWrite">
{
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        using M = CReqMemWrite;
        return std::tuple(Field<16>(&M::target), Field<16>(&M::option), Field<32>(&M::start),
                          Field<32, Form::Plain, 1>(&M::extra), Run(&M::count, &M::data));
    }

    uint16_t target = 0;
    uint16_t option = 0;
    uint32_t start = 0;
    uint32_t extra = 0;
    uint32_t count = 0;
    const uint8_t* data = nullptr;
};

// Instrument to tool. Not expected by the tool.
struct CAckMemWrite : CMessage<CAckMemWrite, 17, "AckMemWrite">
{
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        return std::tuple(Field<16>(&CAckMemWrite::result), Field<32>(&CAckMemWrite::count));
    }

    uint16_t result = 0;
    uint32_t count = 0;
};

}  // namespace Tavik::Protocol::IT
