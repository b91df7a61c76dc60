#pragma once
// One table of the message identifiers of the three protocols with their names, for logs and for the
// simulated instrument's fault table: "Ctrl.QryVersion", "IT.ReqErase", "UI.ReqText".
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Tavik::Protocol {

struct MessageIdName
{
    int32_t protocolId;
    int32_t msgId;
    const char* name;  // protocol name, a dot, the class name without its C
};

// Every message of Ctrl, IT and UI, by protocol, in identifier order.
std::span<const MessageIdName> MessageIdNames();

// "Ctrl", "IT", "UI", or null for other identifiers.
const char* ProtocolName(int32_t protocolId);

// "Ctrl.QryVersion"; for a pair without a name "Ctrl message 12" or "protocol 3 message 1".
std::string MessageName(int32_t protocolId, int32_t msgId);

// The name of the message a frame's header announces, read from its protocol and message fields (big-endian
// words at offsets 4 and 12); "a frame too short for a header" when there are fewer than 16 bytes.
std::string FrameMessageName(const uint8_t* frame, std::size_t length);

}  // namespace Tavik::Protocol
