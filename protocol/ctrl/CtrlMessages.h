#pragma once

#include "protocol/MsgBase.h"

#include <cstdint>

// Ctrl, protocol 7 version 0: versions, protocols and restarts; answered by the instrument in every state.
namespace Tavik::Protocol::Ctrl {

using Tavik::Port::CMsgBase;
using Tavik::Port::CProtocolBase;

constexpr int32_t ProtocolId = 7;
constexpr int32_t ProtocolVersion = 0;
constexpr int32_t LastMsgId = 9;
constexpr int32_t ProtocolSlots = 15;  // protocol identifiers a CRpyProtocol can name

// Tool to instrument, empty: asks for CRpyVersion.
class CQryVersion : public CMsgBase
{
public:
    static constexpr int32_t Id = 0;
    explicit CQryVersion(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;
};

// Instrument to tool, 14 bytes (7-bit-safe form available). Only mode is used: 4 is the update mode.
class CRpyVersion : public CMsgBase
{
public:
    static constexpr int32_t Id = 1;
    static constexpr uint8_t UpdateMode = 4;
    explicit CRpyVersion(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint8_t info0 = 0;
    uint8_t info1 = 0;
    uint16_t info2 = 0;
    uint8_t mode = 0;
    uint8_t info4 = 0;
    uint16_t info5 = 0;
    uint16_t info6 = 0;
    uint32_t info7 = 0;
};

// Tool to instrument, empty: asks for CRpyProtocol.
class CQryProtocol : public CMsgBase
{
public:
    static constexpr int32_t Id = 2;
    explicit CQryProtocol(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;
};

// Instrument to tool: count, then count pairs {protocol id, version}. Pairs for ids of 15 and above are
// skipped on reading.
class CRpyProtocol : public CMsgBase
{
public:
    static constexpr int32_t Id = 3;
    explicit CRpyProtocol(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    // False and 0 for ids outside 0 to 14.
    bool IsSupported(int32_t id) const;
    int32_t GetVersion(int32_t id) const;
    void SetSupported(int32_t id, int32_t version);

    bool supported[ProtocolSlots] = {};
    int32_t versions[ProtocolSlots] = {};
};

// Tool to instrument, no answer: restart in mode (4 update mode, 0 normal). Sent as its low 7 bits.
class CReqReboot : public CMsgBase
{
public:
    static constexpr int32_t Id = 4;
    explicit CReqReboot(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint8_t mode = 0;
};

// Tool to instrument, no answer (7-bit-safe form available): start code at address. Not sent by the tool.
class CReqBoot : public CMsgBase
{
public:
    static constexpr int32_t Id = 5;
    explicit CReqBoot(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint32_t address = 0;
};

// Tool to instrument: asks for the version of a component (0 the OS, 4 the boot code).
class CQryVersionSpec : public CMsgBase
{
public:
    static constexpr int32_t Id = 6;
    static constexpr uint8_t ComponentOs = 0;
    static constexpr uint8_t ComponentBoot = 4;
    explicit CQryVersionSpec(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint8_t component = 0;
};

// Instrument to tool, 5 bytes (7-bit-safe form available). Status 3: the version is not available.
class CRpyVersionSpec : public CMsgBase
{
public:
    static constexpr int32_t Id = 7;
    static constexpr uint8_t StatusUnavailable = 3;
    explicit CRpyVersionSpec(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint16_t GetVersion() const { return version; }
    uint16_t GetBuild() const { return build; }

    uint8_t status = StatusUnavailable;
    uint16_t version = 0xFFFF;  // hundredths: 312 is 3.12
    uint16_t build = 0xFFFF;
};

// Tool to instrument (7-bit-safe form available). Not sent by the tool.
class CReqSetSerial : public CMsgBase
{
public:
    static constexpr int32_t Id = 8;
    explicit CReqSetSerial(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint32_t serial = 0;
};

// Instrument to tool. Not expected by the tool.
class CAckSetSerial : public CMsgBase
{
public:
    static constexpr int32_t Id = 9;
    explicit CAckSetSerial(CProtocolBase* p) : CMsgBase(p) {}
    uint32_t Write(CBitStream& s) override;
    uint32_t Read(CBitStream& s) override;

    uint8_t result = 0;
};

}  // namespace Tavik::Protocol::Ctrl
