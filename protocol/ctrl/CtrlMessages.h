#pragma once

#include "protocol/Message.h"

#include <cstdint>

// Ctrl, protocol 7 version 0: versions, protocols and restarts; answered by the instrument in every state.
namespace Tavik::Protocol::Ctrl {

using Tavik::Port::CMessage, Tavik::Port::CMsgBase, Tavik::Port::CProtocolBase, Tavik::Port::Field,
    Tavik::Port::Form;

constexpr int32_t kProtocolId = 7;
constexpr int32_t kProtocolVersion = 0;
constexpr int32_t kLastMsgId = 9;
constexpr int32_t kProtocolSlots = 15;  // protocol identifiers a CRpyProtocol can name

// Tool to instrument, empty: asks for CRpyVersion.
struct CQryVersion : CMessage<CQryVersion, 0, "QryVersion">
{
    using CMessage::CMessage;
};

// Instrument to tool, 14 bytes (7-bit-safe form available). Only mode is used: 4 is the update mode.
struct CRpyVersion : CMessage<CRpyVersion, 1, "RpyVersion">
{
    static constexpr uint8_t kUpdateMode = 4;
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        using M = CRpyVersion;
        constexpr Form Seven = Form::SevenBit;
        return std::tuple(Field<8, Seven>(&M::info0), Field<8, Seven>(&M::info1), Field<16, Seven>(&M::info2),
                          Field<8, Seven>(&M::mode), Field<8, Seven>(&M::info4), Field<16, Seven>(&M::info5),
                          Field<16, Seven>(&M::info6), Field<32, Seven>(&M::info7));
    }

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
struct CQryProtocol : CMessage<CQryProtocol, 2, "QryProtocol">
{
    using CMessage::CMessage;
};

// Instrument to tool: count, then count pairs {protocol id, version}. Pairs for ids of 15 and above are
// skipped on reading.
struct CRpyProtocol : CMessage<CRpyProtocol, 3, "RpyProtocol">
{
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        return std::tuple(Tavik::Port::SlotPairs(&CRpyProtocol::supported, &CRpyProtocol::versions));
    }

    // False and 0 for ids outside 0 to 14.
    bool IsSupported(int32_t id) const { return id >= 0 && id < kProtocolSlots && supported[id]; }
    int32_t GetVersion(int32_t id) const { return id >= 0 && id < kProtocolSlots ? versions[id] : 0; }
    void SetSupported(int32_t id, int32_t version)
    {
        if (id < 0 || id >= kProtocolSlots)
            return;
        supported[id] = true;
        versions[id] = version;
    }

    bool supported[kProtocolSlots] = {};
    int32_t versions[kProtocolSlots] = {};
};

// Tool to instrument, no answer: restart in mode (4 update mode, 0 normal). Sent as its low 7 bits.
struct CReqReboot : CMessage<CReqReboot, 4, "ReqReboot">
{
    using CMessage::CMessage;
    static constexpr auto Fields() { return std::tuple(Field<8, Form::Low7>(&CReqReboot::mode)); }

    uint8_t mode = 0;
};

// Tool to instrument, no answer (7-bit-safe form available): start code at address. Not sent by the tool.
struct CReqBoot : CMessage<CReqBoot, 5, "ReqBoot">
{
    using CMessage::CMessage;
    static constexpr auto Fields() { return std::tuple(Field<32, Form::SevenBit>(&CReqBoot::address)); }

    uint32_t address = 0;
};

// Tool to instrument: asks for the version of a component (0 the OS, 4 the boot code).
struct CQryVersionSpec : CMessage<CQryVersionSpec, 6, "QryVersionSpec">
{
    static constexpr uint8_t kComponentOs = 0;
    static constexpr uint8_t kComponentBoot = 4;
    using CMessage::CMessage;
    static constexpr auto Fields() { return std::tuple(Field<8>(&CQryVersionSpec::component)); }

    uint8_t component = 0;
};

// Instrument to tool, 5 bytes (7-bit-safe form available). Status 3: the version is not available.
struct CRpyVersionSpec : CMessage<CRpyVersionSpec, 7, "RpyVersionSpec">
{
    static constexpr uint8_t kStatusUnavailable = 3;
    using CMessage::CMessage;
    static constexpr auto Fields()
    {
        using M = CRpyVersionSpec;
        return std::tuple(Field<8>(&M::status), Field<16, Form::SevenBit>(&M::version),
                          Field<16, Form::SevenBit>(&M::build));
    }

    uint16_t GetVersion() const { return version; }
    uint16_t GetBuild() const { return build; }

    uint8_t status = kStatusUnavailable;
    uint16_t version = 0xFFFF;  // hundredths: 312 is 3.12
    uint16_t build = 0xFFFF;
};

// Tool to instrument (7-bit-safe form available). Not sent by the tool.
struct CReqSetSerial : CMessage<CReqSetSerial, 8, "ReqSetSerial">
{
    using CMessage::CMessage;
    static constexpr auto Fields() { return std::tuple(Field<32, Form::SevenBit>(&CReqSetSerial::serial)); }

    uint32_t serial = 0;
};

// Instrument to tool. Not expected by the tool.
struct CAckSetSerial : CMessage<CAckSetSerial, 9, "AckSetSerial">
{
    using CMessage::CMessage;
    static constexpr auto Fields() { return std::tuple(Field<8>(&CAckSetSerial::result)); }

    uint8_t result = 0;
};

}  // namespace Tavik::Protocol::Ctrl
