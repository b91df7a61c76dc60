/*
 * Turns the IT messages into frame bytes and back, with fixed fields first and byte runs last,
 * behind their length. The acknowledgements with only a result share one body and differ in the id
 * given to their constructor. Runs are not copied into the message when read: data points into the
 * frame. A Read that can't accept its body passes false to EndRead, which is how a bad count or
 * run is reported.
 */
#include "protocol/it/ITMessages.h"

#include "protocol/ProtocolBase.h"
#include "protocol/SevenBit.h"

#include <algorithm>

namespace Tavik::Protocol::IT {

namespace SevenBit = Tavik::Port::SevenBit;
using Tavik::Port::MsgHeader;

uint32_t CQryInfo::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    return EndWrite(s);
}

uint32_t CQryInfo::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    return EndRead(s);
}

uint32_t CRpyInfo::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    // The lists follow each other without a mark between them, so an empty one still sends its
    // count. Three empty lists make 6 bytes, three full ones 3 * (2 + 16 * 12) = 582.
    for (const InfoList& list : lists) {
        s.Write16(list.count);
        const uint32_t entries = std::min(list.count, InfoList::MaxEntries);
        for (uint32_t i = 0; i < entries; ++i) {
            s.Write32(list.entries[i].address);
            s.Write32(list.entries[i].extent);
            s.Write32(list.entries[i].blockSize);
        }
    }
    return EndWrite(s);
}

uint32_t CRpyInfo::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    for (InfoList& list : lists) {
        list.count = s.Read16();
        // Must come before the loop, which would write past entries for a count of 17. The refused
        // count stays in the list and the later lists are not read, so the object is not to be
        // used after this.
        if (list.count > InfoList::MaxEntries)
            return EndRead(s, false);
        for (uint32_t i = 0; i < list.count; ++i) {
            list.entries[i].address = s.Read32();
            list.entries[i].extent = s.Read32();
            list.entries[i].blockSize = s.Read32();
        }
    }
    return EndRead(s);
}

uint32_t CReqXfrBegin::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write16(memory);
    s.Write16(option);
    s.Write32(address);
    s.Write32(length);
    return EndWrite(s);
}

uint32_t CReqXfrBegin::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    memory = s.Read16();
    option = s.Read16();
    address = s.Read32();
    length = s.Read32();
    return EndRead(s);
}

// msgId stands in for the Id constant of the derived class, so this pair serves all the
// acknowledgements built on it. The result is held in 32 bits but travels in 16.
uint32_t CAckBase::Write(CBitStream& s)
{
    WriteHeader(s, msgId, nullptr);
    s.Write16(result);
    return EndWrite(s);
}

uint32_t CAckBase::Read(CBitStream& s)
{
    ReadHeader(s, msgId, nullptr);
    result = s.Read16();
    return EndRead(s);
}

uint32_t CReqXfrData::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write32(length);
    // data must hold at least length bytes until Write returns. The length goes first because the
    // reader needs it to find the end of the run.
    s.WriteBytes(data, length);
    return EndWrite(s);
}

uint32_t CReqXfrData::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    length = s.Read32();
    data = ReadRun(s, length);
    // A null run marks the message as bad. length then still holds the number from the frame, with
    // no bytes behind it.
    return EndRead(s, data != nullptr);
}

uint32_t CReqXfrEnd::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write16(checksum);
    return EndWrite(s);
}

uint32_t CReqXfrEnd::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    checksum = s.Read16();
    return EndRead(s);
}

uint32_t CReqErase::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write16(memory);
    s.Write16(option);
    s.Write32(block);
    return EndWrite(s);
}

uint32_t CReqErase::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    memory = s.Read16();
    option = s.Read16();
    block = s.Read32();
    return EndRead(s);
}

uint32_t CReqReset::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    return EndWrite(s);
}

uint32_t CReqReset::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    return EndRead(s);
}

// target and option are single plain bytes in both forms. The body is 1+1+4+4 = 10 bytes, or
// 1+1+5+5 = 12 in the 7-bit form.
uint32_t CReqChecksum::Write(CBitStream& s)
{
    bool seven = false;
    WriteHeader(s, Id, &seven);
    s.Write8(target);
    s.Write8(option);
    SevenBit::Write32(s, start, seven);
    SevenBit::Write32(s, count, seven);
    return EndWrite(s);
}

uint32_t CReqChecksum::Read(CBitStream& s)
{
    MsgHeader header;
    ReadHeader(s, Id, &header);
    target = s.Read8();
    option = s.Read8();
    start = SevenBit::Read32(s, header.sevenBit);
    count = SevenBit::Read32(s, header.sevenBit);
    return EndRead(s);
}

uint32_t CRpyChecksum::Write(CBitStream& s)
{
    bool seven = false;
    WriteHeader(s, Id, &seven);
    s.Write8(result);
    SevenBit::Write32(s, checksum, seven);
    return EndWrite(s);
}

uint32_t CRpyChecksum::Read(CBitStream& s)
{
    MsgHeader header;
    ReadHeader(s, Id, &header);
    result = s.Read8();
    checksum = SevenBit::Read32(s, header.sevenBit);
    return EndRead(s);
}

uint32_t CReqMemDump::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write16(target);
    s.Write16(option);
    s.Write32(start);
    s.Write32(count);
    return EndWrite(s);
}

uint32_t CReqMemDump::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    target = s.Read16();
    option = s.Read16();
    start = s.Read32();
    count = s.Read32();
    return EndRead(s);
}

uint32_t CAckMemDump::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write16(result);
    s.Write32(count);
    s.WriteBytes(data, count);
    return EndWrite(s);
}

uint32_t CAckMemDump::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    result = s.Read16();
    count = s.Read32();
    data = ReadRun(s, count);
    // Same rule as in CReqXfrData: count means something only when data is not null.
    return EndRead(s, data != nullptr);
}

// Decides the layout for both Write and Read: 12 bytes stand before the data without extra, 16
// with it. A message without a protocol object uses the short layout.
bool CReqMemWrite::HasExtra() const
{
    return protocol != nullptr && protocol->GetVersion() != 0;
}

uint32_t CReqMemWrite::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write16(target);
    s.Write16(option);
    s.Write32(start);
    if (HasExtra())
        s.Write32(extra);
    s.Write32(count);
    s.WriteBytes(data, count);
    return EndWrite(s);
}

uint32_t CReqMemWrite::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    target = s.Read16();
    option = s.Read16();
    start = s.Read32();
    // If the two sides disagree here, the reader takes extra for count or the first data bytes for
    // part of the fixed fields. When the field is absent, extra keeps the value it had.
    if (HasExtra())
        extra = s.Read32();
    count = s.Read32();
    data = ReadRun(s, count);
    return EndRead(s, data != nullptr);
}

uint32_t CAckMemWrite::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write16(result);
    s.Write32(count);
    return EndWrite(s);
}

uint32_t CAckMemWrite::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    result = s.Read16();
    count = s.Read32();
    return EndRead(s);
}

}  // namespace Tavik::Protocol::IT
