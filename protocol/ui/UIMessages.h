#pragma once

#include "protocol/MsgBase.h"

#include <cstdint>

// UI, protocol 6 version 1: texts and a progress value on the instrument's display. No 7-bit-safe form.
namespace Tavik::Protocol::UI {

using Tavik::Port::CMsgBase;
using Tavik::Port::CProtocolBase;

constexpr int32_t ProtocolId = 6;
constexpr int32_t ProtocolVersion = 1;
constexpr int32_t LastMsgId = 7;

// Tool to instrument, empty: the tool takes control of the display.
class CReqBegin : public CMsgBase
{
public:
    static constexpr int32_t Id = 0;
    explicit CReqBegin(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;
};

// Instrument to tool: 0 success, other failure.
class CAckBegin : public CMsgBase
{
public:
    static constexpr int32_t Id = 1;
    explicit CAckBegin(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint32_t result = 1;
};

// Tool to instrument, empty: the tool hands the display back.
class CReqEnd : public CMsgBase
{
public:
    static constexpr int32_t Id = 2;
    explicit CReqEnd(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;
};

class CAckEnd : public CMsgBase
{
public:
    static constexpr int32_t Id = 3;
    explicit CAckEnd(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint32_t result = 1;
};

// Tool to instrument, empty: asks for CRpyInfo.
class CQryInfo : public CMsgBase
{
public:
    static constexpr int32_t Id = 4;
    explicit CQryInfo(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;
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
class CRpyInfo : public CMsgBase
{
public:
    static constexpr int32_t Id = 5;
    static constexpr uint32_t MaxElements = 8;
    explicit CRpyInfo(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint32_t result = 1;
    uint32_t count = 0;
    UIElementInfo elements[MaxElements] = {};
};

// Tool to instrument: a text for one element. The writer sends the characters up to the terminating zero,
// at most 33; the reader keeps at most 32 and terminates them.
class CReqText : public CMsgBase
{
public:
    static constexpr int32_t Id = 6;
    static constexpr uint32_t TextSize = 33;
    explicit CReqText(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint32_t element = 0;
    uint32_t option1 = 0;
    uint32_t option2 = 0;
    char text[TextSize] = {};
};

// Tool to instrument: a progress value for one element. Each field is one byte on the wire.
class CReqProgress : public CMsgBase
{
public:
    static constexpr int32_t Id = 7;
    explicit CReqProgress(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint32_t element = 0;
    uint32_t option1 = 0;
    uint32_t option2 = 0;
    uint32_t value = 0;
};

}  // namespace Tavik::Protocol::UI
