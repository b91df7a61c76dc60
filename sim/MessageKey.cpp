#include "sim/MessageKey.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "protocol/MessageNames.h"
#include "protocol/ctrl/CtrlMessages.h"
#include "protocol/it/ITMessages.h"

namespace sim {

namespace {

namespace Ctrl = Tavik::Protocol::Ctrl;
namespace IT = Tavik::Protocol::IT;

struct Alias
{
    const char* alias;
    MessageKey key;
};

constexpr std::array kAliases{
    Alias{"erase", {IT::kProtocolId, IT::CReqErase::kId}},
    Alias{"data", {IT::kProtocolId, IT::CReqXfrData::kId}},
    Alias{"begin", {IT::kProtocolId, IT::CReqXfrBegin::kId}},
    Alias{"end", {IT::kProtocolId, IT::CReqXfrEnd::kId}},
    Alias{"info", {IT::kProtocolId, IT::CQryInfo::kId}},
    Alias{"reboot", {Ctrl::kProtocolId, Ctrl::CReqReboot::kId}},
};

std::string Lower(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// "it.creqerase" -> "it.reqerase": the class prefix C is optional.
std::string WithoutClassPrefix(const std::string& lower)
{
    const auto dot = lower.find('.');
    if (dot == std::string::npos || dot + 2 >= lower.size() || lower[dot + 1] != 'c')
        return lower;
    const std::string rest = lower.substr(dot + 2);
    // The c goes only when one of these four stems follows; a message name that merely starts with
    // c keeps it. For "it.creqerase" the rest is "reqerase", and the dot is kept with the part
    // before it.
    if (rest.starts_with("qry") || rest.starts_with("rpy") || rest.starts_with("req") ||
        rest.starts_with("ack"))
        return lower.substr(0, dot + 1) + rest;
    return lower;
}

}  // namespace

std::string MessageName(MessageKey key)
{
    return Tavik::Protocol::MessageName(key.protocol, key.msgId);
}

std::optional<MessageKey> ParseMessageName(std::string_view name)
{
    const std::string wanted = WithoutClassPrefix(Lower(name));
    for (const auto& a : kAliases)
        if (wanted == a.alias)
            return a.key;
    // Table names are lowered for the comparison but not stripped, so they have to be listed
    // without the class prefix to match.
    for (const auto& m : Tavik::Protocol::MessageIdNames())
        if (wanted == Lower(m.name))
            return MessageKey{m.protocolId, m.msgId};
    return std::nullopt;
}

}  // namespace sim
