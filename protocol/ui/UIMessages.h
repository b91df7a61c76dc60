#pragma once

#include "protocol/Message.h"

#include <cstdint>

// UI, protocol 6 version 1: texts and a progress value on the instrument's display. No 7-bit-safe form.
namespace Tavik::Protocol::UI {

using Tavik::Port::CMessage, Tavik::Port::CMsgBase, Tavik::Port::CProtocolBase, Tavik::Port::Field;

constexpr int32_t kProtocolId = 6;
constexpr int32_t kProtocolVersion = 1;
constexpr int32_t kLastMsgId = 7;

// Tool to instrument, empty: the tool takes control of the display.
struct CReqBegin : CMessage<CReqBegin, 0, "ReqBegin">
{
    using CMessage::CMessage;
};

// Instrument to tool: 0 success, other failure.
struct CAckBegin : CMessage<CAckBegin, 1, "AckBegin">
{
    using CMessage::CMessage;
    static constexpr auto Fields() { return std::tuple(Field<32>(&CAckBegin::result)); }

    uint32_t result = 1;
};

// Tool to instrument, empty: the tool hands the display back.
struct CReqEnd : CMessage<CReqEnd, 2, "ReqEnd">
{
    using CMessage::CMessage;
};

struct CAckEnd : CMessage<CAckEnd, 3, "AckEnd">
{
    using CMessage::CMessage;
    static constexpr auto Fields() { return std::tuple(Field<32>(&CAckEnd::result)); }

    uint32_t result = 1;
};

// Tool to instrument, empty: asks for CRpyInfo.
struct CQryInfo : CMessage<CQryInfo, 4, "QryInfo">
{
    using CMessage::CMessage;
};

// One element of the instrument's display; three bytes on the wire.
struct UIElementInfo
{
    uint32_t kind = 0;
    uint32_t span = 0;  // above 1: progress messages for it set option1
    uint32_t extra = 0;
};

// Instrument to tool: result (32), count (8), then the element descriptors. At most 8 are carried: the
// writer sends the count byte unchanged and at most 8 descriptors, the reader takes a count above 8 as 8.
struct CRpyInfo : CMessage<CRpyInfo, 5, "RpyInfo">
{
    static constexpr uint32_t kMaxElements = 8;
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        using E = UIElementInfo;
        return std::tuple(Field<32>(&CRpyInfo::result),
                          Tavik::Port::List<Tavik::Port::Overflow::Clamp>(
                              Field<8>(&CRpyInfo::count), &CRpyInfo::elements, Field<8>(&E::kind),
                              Field<8>(&E::span), Field<8>(&E::extra)));
    }

    uint32_t result = 1;
    uint32_t count = 0;
    UIElementInfo elements[kMaxElements] = {};
};

// Tool to instrument: a text for one element. The writer sends the characters up to the terminating zero,
// at most 33; the reader keeps at most 32 and terminates them.
struct CReqText : CMessage<CReqText, 6, "ReqText">
{
    static constexpr uint32_t kTextSize = 33;
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        using M = CReqText;
        return std::tuple(Field<8>(&M::element), Field<8>(&M::option1), Field<8>(&M::option2),
                          Tavik::Port::Text(&M::text));
    }

    uint32_t element = 0;
    uint32_t option1 = 0;
    uint32_t option2 = 0;
    char text[kTextSize] = {};
};

// Tool to instrument: a progress value for one element. Each field is one byte on the wire.
struct CReqProgress : CMessage<CReqProgress, 7, "ReqProgress">
{
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        using M = CReqProgress;
        return std::tuple(Field<8>(&M::element), Field<8>(&M::option1), Field<8>(&M::option2),
                          Field<8>(&M::value));
    }

    uint32_t element = 0;
    uint32_t option1 = 0;
    uint32_t option2 = 0;
    uint32_t value = 0;
};

}  // namespace Tavik::Protocol::UI
