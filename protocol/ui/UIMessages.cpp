/*
 * Turns the UI messages into frame bytes and back, each Read mirroring its Write field by field.
 * Results are 32 bits wide here, not 16 as in IT. Element lists and texts have fixed room in the
 * message, so reading cuts them to that room, and a text is copied out of the frame.
 */
#include "protocol/ui/UIMessages.h"

#include <algorithm>
#include <cstring>

namespace Tavik::Protocol::UI {

uint32_t CReqBegin::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    return EndWrite(s);
}

uint32_t CReqBegin::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    return EndRead(s);
}

uint32_t CAckBegin::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write32(result);
    return EndWrite(s);
}

uint32_t CAckBegin::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    result = s.Read32();
    return EndRead(s);
}

uint32_t CReqEnd::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    return EndWrite(s);
}

uint32_t CReqEnd::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    return EndRead(s);
}

uint32_t CAckEnd::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write32(result);
    return EndWrite(s);
}

uint32_t CAckEnd::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    result = s.Read32();
    return EndRead(s);
}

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
    s.Write32(result);
    s.Write8(count);
    const uint32_t carried = std::min(count, MaxElements);
    for (uint32_t i = 0; i < carried; ++i) {
        s.Write8(elements[i].kind);
        s.Write8(elements[i].span);
        s.Write8(elements[i].extra);
    }
    return EndWrite(s);
}

uint32_t CRpyInfo::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    result = s.Read32();
    // A larger count is cut, not refused as in the IT lists, so handlers can loop to count without
    // passing the end of elements.
    count = std::min<uint32_t>(s.Read8(), MaxElements);
    for (uint32_t i = 0; i < count; ++i) {
        elements[i].kind = s.Read8();
        elements[i].span = s.Read8();
        elements[i].extra = s.Read8();
    }
    return EndRead(s);
}

uint32_t CReqText::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write8(element);
    s.Write8(option1);
    s.Write8(option2);
    // The length leaves out the terminator: "Done" is sent as 4 and four characters. The bound
    // stops the search at the end of text if no terminator is there.
    const uint32_t length = uint32_t(strnlen(text, TextSize));
    s.Write32(length);
    s.WriteBytes(reinterpret_cast<const uint8_t*>(text), length);
    return EndWrite(s);
}

uint32_t CReqText::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    element = s.Read8();
    option1 = s.Read8();
    option2 = s.Read8();
    const uint32_t length = s.Read32();
    const uint8_t* run = ReadRun(s, length);
    // One place is held back for the terminator, so a longer text loses its end but the message is
    // still accepted. A null run gives an empty text.
    const uint32_t kept = run != nullptr ? std::min(length, TextSize - 1) : 0;
    // memcpy must not get a null pointer, even for 0 bytes.
    if (kept != 0)
        std::memcpy(text, run, kept);
    text[kept] = '\0';
    return EndRead(s, run != nullptr);
}

uint32_t CReqProgress::Write(CBitStream& s)
{
    WriteHeader(s, Id, nullptr);
    s.Write8(element);
    s.Write8(option1);
    s.Write8(option2);
    s.Write8(value);
    return EndWrite(s);
}

// The four bytes are taken as they come; value is not checked against a range here.
uint32_t CReqProgress::Read(CBitStream& s)
{
    ReadHeader(s, Id, nullptr);
    element = s.Read8();
    option1 = s.Read8();
    option2 = s.Read8();
    value = s.Read8();
    return EndRead(s);
}

}  // namespace Tavik::Protocol::UI
