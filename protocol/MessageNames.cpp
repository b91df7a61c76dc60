#include "protocol/MessageNames.h"

#include <deque>
#include <tuple>
#include <vector>

#include "protocol/ctrl/CtrlBase.h"
#include "protocol/it/ITBase.h"
#include "protocol/ui/UIBase.h"

namespace Tavik::Protocol {

namespace {

constexpr int32_t kCtrl = Ctrl::kProtocolId;
constexpr int32_t kIT = IT::kProtocolId;
constexpr int32_t kUI = UI::kProtocolId;

// The names, made once from the dispatchers' tables: a message has a name exactly when a slot reads it.
struct NameTable
{
    NameTable()
    {
        AddProtocol<Ctrl::CCtrlBase>(kCtrl);
        AddProtocol<IT::CITBase>(kIT);
        AddProtocol<UI::CUIBase>(kUI);
    }
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    std::vector<MessageIdName> entries;
    std::deque<std::string> names;  // what the entries point at; a deque never moves them

    template <class Dispatcher>
    void AddProtocol(int32_t protocolId)
    {
        std::apply(
            [&](const auto&... slot) {
                (AddMessage<typename std::decay_t<decltype(slot)>::Message>(protocolId), ...);
            },
            Dispatcher::Slots());
    }

    template <class M>
    void AddMessage(int32_t protocolId)
    {
        names.push_back(std::string(ProtocolName(protocolId)) + "." + M::kName);
        entries.push_back({protocolId, M::kId, names.back().c_str()});
    }
};

const NameTable& Names()
{
    static const NameTable table;
    return table;
}

int32_t Word(const uint8_t* p)
{
    // Each byte is widened to unsigned before the shift, because 0x80 << 24 would run into the
    // sign bit of a promoted int. Bytes 00 00 00 07 give 7.
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

}  // namespace

std::span<const MessageIdName> MessageIdNames()
{
    return Names().entries;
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
    for (const MessageIdName& m : Names().entries)
        if (m.protocolId == protocolId && m.msgId == msgId)
            return m.name;
    const char* protocol = ProtocolName(protocolId);
    const std::string message = " message " + std::to_string(msgId);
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
