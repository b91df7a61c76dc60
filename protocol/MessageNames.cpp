/*
 * Maps pairs of protocol and message identifier to printable names through a table built at
 * compile time from the message classes' own Id constants. FrameMessageName picks the two
 * identifiers out of a raw header and passes them to MessageName, which searches the table and
 * otherwise builds a text from the numbers, with ProtocolName supplying the prefix for a protocol
 * it knows.
 */
#include "protocol/MessageNames.h"

#include <array>

#include "protocol/ctrl/CtrlMessages.h"
#include "protocol/it/ITMessages.h"
#include "protocol/ui/UIMessages.h"

namespace Tavik::Protocol {

namespace {

constexpr int32_t kCtrl = Ctrl::ProtocolId;
constexpr int32_t kIT = IT::ProtocolId;
constexpr int32_t kUI = UI::ProtocolId;

// The array size is deduced, so a new message needs no count changed here. Brace initialisation
// rejects narrowing, so an Id outside int32_t does not compile.
constexpr std::array kMessages{
    MessageIdName{kCtrl, Ctrl::CQryVersion::Id, "Ctrl.QryVersion"},
    MessageIdName{kCtrl, Ctrl::CRpyVersion::Id, "Ctrl.RpyVersion"},
    MessageIdName{kCtrl, Ctrl::CQryProtocol::Id, "Ctrl.QryProtocol"},
    MessageIdName{kCtrl, Ctrl::CRpyProtocol::Id, "Ctrl.RpyProtocol"},
    MessageIdName{kCtrl, Ctrl::CReqReboot::Id, "Ctrl.ReqReboot"},
    MessageIdName{kCtrl, Ctrl::CReqBoot::Id, "Ctrl.ReqBoot"},
    MessageIdName{kCtrl, Ctrl::CQryVersionSpec::Id, "Ctrl.QryVersionSpec"},
    MessageIdName{kCtrl, Ctrl::CRpyVersionSpec::Id, "Ctrl.RpyVersionSpec"},
    MessageIdName{kCtrl, Ctrl::CReqSetSerial::Id, "Ctrl.ReqSetSerial"},
    MessageIdName{kCtrl, Ctrl::CAckSetSerial::Id, "Ctrl.AckSetSerial"},
    MessageIdName{kIT, IT::CQryInfo::Id, "IT.QryInfo"},
    MessageIdName{kIT, IT::CRpyInfo::Id, "IT.RpyInfo"},
    MessageIdName{kIT, IT::CReqXfrBegin::Id, "IT.ReqXfrBegin"},
    MessageIdName{kIT, IT::CAckXfrBegin::Id, "IT.AckXfrBegin"},
    MessageIdName{kIT, IT::CReqXfrData::Id, "IT.ReqXfrData"},
    MessageIdName{kIT, IT::CAckXfrData::Id, "IT.AckXfrData"},
    MessageIdName{kIT, IT::CReqXfrEnd::Id, "IT.ReqXfrEnd"},
    MessageIdName{kIT, IT::CAckXfrEnd::Id, "IT.AckXfrEnd"},
    MessageIdName{kIT, IT::CReqErase::Id, "IT.ReqErase"},
    MessageIdName{kIT, IT::CAckErase::Id, "IT.AckErase"},
    MessageIdName{kIT, IT::CReqReset::Id, "IT.ReqReset"},
    MessageIdName{kIT, IT::CAckReset::Id, "IT.AckReset"},
    MessageIdName{kIT, IT::CReqChecksum::Id, "IT.ReqChecksum"},
    MessageIdName{kIT, IT::CRpyChecksum::Id, "IT.RpyChecksum"},
    MessageIdName{kIT, IT::CReqMemDump::Id, "IT.ReqMemDump"},
    MessageIdName{kIT, IT::CAckMemDump::Id, "IT.AckMemDump"},
    MessageIdName{kIT, IT::CReqMemWrite::Id, "IT.ReqMemWrite"},
    MessageIdName{kIT, IT::CAckMemWrite::Id, "IT.AckMemWrite"},
    MessageIdName{kUI, UI::CReqBegin::Id, "UI.ReqBegin"},
    MessageIdName{kUI, UI::CAckBegin::Id, "UI.AckBegin"},
    MessageIdName{kUI, UI::CReqEnd::Id, "UI.ReqEnd"},
    MessageIdName{kUI, UI::CAckEnd::Id, "UI.AckEnd"},
    MessageIdName{kUI, UI::CQryInfo::Id, "UI.QryInfo"},
    MessageIdName{kUI, UI::CRpyInfo::Id, "UI.RpyInfo"},
    MessageIdName{kUI, UI::CReqText::Id, "UI.ReqText"},
    MessageIdName{kUI, UI::CReqProgress::Id, "UI.ReqProgress"},
};

int32_t Word(const uint8_t* p)
{
    // Each byte is widened to unsigned before the shift, because 0x80 << 24 would run into the
    // sign bit of a promoted int. Bytes 00 00 00 07 give 7.
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

}  // namespace

std::span<const MessageIdName> MessageIdNames()
{
    // The span views static storage, so it stays valid for the whole run.
    return kMessages;
}

const char* ProtocolName(int32_t protocolId)
{
    switch (protocolId) {
    case kCtrl: return "Ctrl";
    case kIT: return "IT";
    case kUI: return "UI";
    default: return nullptr;
    }
}

std::string MessageName(int32_t protocolId, int32_t msgId)
{
    // Both fields must match, since a message identifier counts only within its protocol; the
    // first hit ends the search.
    for (const MessageIdName& m : kMessages)
        if (m.protocolId == protocolId && m.msgId == msgId)
            return m.name;
    const char* protocol = ProtocolName(protocolId);
    const std::string message = " message " + std::to_string(msgId);
    // The pointer is null for an unknown protocol, so it must be tested before it is joined to a
    // string.
    return protocol ? protocol + message : "protocol " + std::to_string(protocolId) + message;
}

std::string FrameMessageName(const uint8_t* frame, std::size_t length)
{
    // The message field ends at byte 15, so 16 bytes cover both reads. The length field and CRC
    // are not checked, so the name is just what the header claims.
    if (frame == nullptr || length < 16)
        return "a frame too short for a header";
    return MessageName(Word(frame + 4), Word(frame + 12));
}

}  // namespace Tavik::Protocol
