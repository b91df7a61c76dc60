#pragma once
// Names the messages the instrument receives ("Ctrl.QryVersion", "IT.ReqErase", "UI.ReqText"), for faults,
// counters and the log.
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct MessageKey
{
    int protocol = 0;
    int msgId = 0;
    auto operator<=>(const MessageKey&) const = default;
};

// "Ctrl.QryVersion" and so on from the protocols' table of message names, or "protocol 3 message 1" for ids
// without a name.
std::string MessageName(MessageKey key);

// Accepts the names above in any case, with or without the class prefix C ("IT.CReqErase"), and the short
// aliases "erase", "data", "begin", "end", "info" and "reboot".
std::optional<MessageKey> ParseMessageName(std::string_view name);

}  // namespace sim
