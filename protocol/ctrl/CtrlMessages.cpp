/*
 * Turns the Ctrl messages into frame bytes and back. A Write puts down the header, the fields and
 * the end, and the matching Read takes the same fields in the same order, because nothing in the
 * body names a field; the two must be changed together. Where fields have a 7-bit form, the flag
 * filled through WriteHeader, or found in the received header, goes to each SevenBit call.
 */
#include "protocol/ctrl/CtrlMessages.h"

#include "protocol/SevenBit.h"

namespace Tavik::Protocol::Ctrl {

namespace SevenBit = Tavik::Port::SevenBit;
using Tavik::Port::MsgHeader;

uint32_t CQryVersion::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    return EndWrite(s);
}

uint32_t CQryVersion::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    return EndRead(s);
}

// The plain body is 1+1+2+1+1+2+2+4 = 14 bytes. mode is the fifth byte, so a changed width in
// front of it would make the other side read a wrong mode.
uint32_t CRpyVersion::Write(CBitStream& s)
{
    bool seven = false;
    WriteHeader(s, Id, &seven);
    SevenBit::Write8(s, info0, seven);
    SevenBit::Write8(s, info1, seven);
    SevenBit::Write16(s, info2, seven);
    SevenBit::Write8(s, mode, seven);
    SevenBit::Write8(s, info4, seven);
    SevenBit::Write16(s, info5, seven);
    SevenBit::Write16(s, info6, seven);
    SevenBit::Write32(s, info7, seven);
    return EndWrite(s);
}

uint32_t CRpyVersion::Read(CBitStream& s)
{
    MsgHeader header;
    ReadHeader(s, Id, &header);
    // The form comes from the received frame. Reading a field in the wrong form would shift all
    // fields after it.
    const bool seven = header.sevenBit;
    info0 = SevenBit::Read8(s, seven);
    info1 = SevenBit::Read8(s, seven);
    info2 = SevenBit::Read16(s, seven);
    mode = SevenBit::Read8(s, seven);
    info4 = SevenBit::Read8(s, seven);
    info5 = SevenBit::Read16(s, seven);
    info6 = SevenBit::Read16(s, seven);
    info7 = SevenBit::Read32(s, seven);
    return EndRead(s);
}

uint32_t CQryProtocol::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    return EndWrite(s);
}

uint32_t CQryProtocol::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    return EndRead(s);
}

bool CRpyProtocol::IsSupported(int32_t id) const
{
    return id >= 0 && id < ProtocolSlots && supported[id];
}

// 0 is also a real version (Ctrl itself has it), so only IsSupported tells whether the protocol is
// there.
int32_t CRpyProtocol::GetVersion(int32_t id) const
{
    return id >= 0 && id < ProtocolSlots ? versions[id] : 0;
}

// Ids outside 0 to 14 are ignored without a report; a second call for the same id replaces its
// version.
void CRpyProtocol::SetSupported(int32_t id, int32_t version)
{
    if (id < 0 || id >= ProtocolSlots)
        return;
    supported[id] = true;
    versions[id] = version;
}

// The count goes in front of the pairs; it is known only after them and patched in.
uint32_t CRpyProtocol::Write(CBitStream& s)
{
    bool seven = false;
    WriteHeader(s, Id, &seven);
    const uint32_t countPos = s.GetPos();
    s.Write8(0);
    uint32_t count = 0;
    for (int32_t id = 0; id < ProtocolSlots; ++id) {
        if (!supported[id])
            continue;
        s.Write8(uint32_t(id));
        s.Write8(uint32_t(versions[id]));
        ++count;
    }
    // With ids 2 (version 1) and 7 (version 0) set, the body is 2, 2, 1, 7, 0: the first byte was
    // 0 until this line.
    s.PutBits(countPos, count, 8);
    return EndWrite(s);
}

uint32_t CRpyProtocol::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    // Flags from an earlier use of the object would otherwise appear as part of this reply. The
    // versions stay, so a version counts only where its flag is set.
    for (bool& flag : supported)
        flag = false;
    const uint8_t count = s.Read8();
    for (uint8_t i = 0; i < count; ++i) {
        const uint8_t id = s.Read8();
        const uint8_t version = s.Read8();
        // Both bytes of the pair are taken before this test, so a skipped pair leaves the stream
        // at the next one. If an id comes twice, the later version wins.
        if (id < ProtocolSlots) {
            supported[id] = true;
            versions[id] = version;
        }
    }
    return EndRead(s);
}

uint32_t CReqReboot::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    // Keeps the top bit of the byte clear: 0x84 goes out as 4.
    s.Write8(mode & 0x7F);
    return EndWrite(s);
}

uint32_t CReqReboot::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    mode = s.Read8();
    return EndRead(s);
}

uint32_t CReqBoot::Write(CBitStream& s)
{
    bool seven = false;
    WriteHeader(s, Id, &seven);
    SevenBit::Write32(s, address, seven);
    return EndWrite(s);
}

uint32_t CReqBoot::Read(CBitStream& s)
{
    MsgHeader header;
    ReadHeader(s, Id, &header);
    address = SevenBit::Read32(s, header.sevenBit);
    return EndRead(s);
}

uint32_t CQryVersionSpec::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write8(component);
    return EndWrite(s);
}

uint32_t CQryVersionSpec::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    component = s.Read8();
    return EndRead(s);
}

// status is one plain byte in both forms; only the two 16-bit numbers change their width.
uint32_t CRpyVersionSpec::Write(CBitStream& s)
{
    bool seven = false;
    WriteHeader(s, Id, &seven);
    s.Write8(status);
    SevenBit::Write16(s, version, seven);
    SevenBit::Write16(s, build, seven);
    return EndWrite(s);
}

uint32_t CRpyVersionSpec::Read(CBitStream& s)
{
    MsgHeader header;
    ReadHeader(s, Id, &header);
    // The numbers are read whatever the status says, so a handler has to look at status before it
    // uses them.
    status = s.Read8();
    version = SevenBit::Read16(s, header.sevenBit);
    build = SevenBit::Read16(s, header.sevenBit);
    return EndRead(s);
}

uint32_t CReqSetSerial::Write(CBitStream& s)
{
    bool seven = false;
    WriteHeader(s, Id, &seven);
    SevenBit::Write32(s, serial, seven);
    return EndWrite(s);
}

uint32_t CReqSetSerial::Read(CBitStream& s)
{
    MsgHeader header;
    ReadHeader(s, Id, &header);
    serial = SevenBit::Read32(s, header.sevenBit);
    return EndRead(s);
}

uint32_t CAckSetSerial::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write8(result);
    return EndWrite(s);
}

uint32_t CAckSetSerial::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    result = s.Read8();
    return EndRead(s);
}

}  // namespace Tavik::Protocol::Ctrl
