#include "sim/MessageKey.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace sim {

namespace {

struct NamedMessage {
  MessageKey key;
  const char* name;
};

constexpr std::array kMessages{
    NamedMessage{{kProtocolCtrl, 0}, "Ctrl.QryVersion"},     NamedMessage{{kProtocolCtrl, 1}, "Ctrl.RpyVersion"},
    NamedMessage{{kProtocolCtrl, 2}, "Ctrl.QryProtocol"},    NamedMessage{{kProtocolCtrl, 3}, "Ctrl.RpyProtocol"},
    NamedMessage{{kProtocolCtrl, 4}, "Ctrl.ReqReboot"},      NamedMessage{{kProtocolCtrl, 5}, "Ctrl.ReqBoot"},
    NamedMessage{{kProtocolCtrl, 6}, "Ctrl.QryVersionSpec"}, NamedMessage{{kProtocolCtrl, 7}, "Ctrl.RpyVersionSpec"},
    NamedMessage{{kProtocolCtrl, 8}, "Ctrl.ReqSetSerial"},   NamedMessage{{kProtocolCtrl, 9}, "Ctrl.AckSetSerial"},
    NamedMessage{{kProtocolIT, 0}, "IT.QryInfo"},            NamedMessage{{kProtocolIT, 1}, "IT.RpyInfo"},
    NamedMessage{{kProtocolIT, 2}, "IT.ReqXfrBegin"},        NamedMessage{{kProtocolIT, 3}, "IT.AckXfrBegin"},
    NamedMessage{{kProtocolIT, 4}, "IT.ReqXfrData"},         NamedMessage{{kProtocolIT, 5}, "IT.AckXfrData"},
    NamedMessage{{kProtocolIT, 6}, "IT.ReqXfrEnd"},          NamedMessage{{kProtocolIT, 7}, "IT.AckXfrEnd"},
    NamedMessage{{kProtocolIT, 8}, "IT.ReqErase"},           NamedMessage{{kProtocolIT, 9}, "IT.AckErase"},
    NamedMessage{{kProtocolIT, 10}, "IT.ReqReset"},          NamedMessage{{kProtocolIT, 11}, "IT.AckReset"},
    NamedMessage{{kProtocolIT, 12}, "IT.ReqChecksum"},       NamedMessage{{kProtocolIT, 13}, "IT.RpyChecksum"},
    NamedMessage{{kProtocolIT, 14}, "IT.ReqMemDump"},        NamedMessage{{kProtocolIT, 15}, "IT.AckMemDump"},
    NamedMessage{{kProtocolIT, 16}, "IT.ReqMemWrite"},       NamedMessage{{kProtocolIT, 17}, "IT.AckMemWrite"},
    NamedMessage{{kProtocolUI, 0}, "UI.ReqBegin"},           NamedMessage{{kProtocolUI, 1}, "UI.AckBegin"},
    NamedMessage{{kProtocolUI, 2}, "UI.ReqEnd"},             NamedMessage{{kProtocolUI, 3}, "UI.AckEnd"},
    NamedMessage{{kProtocolUI, 4}, "UI.QryInfo"},            NamedMessage{{kProtocolUI, 5}, "UI.RpyInfo"},
    NamedMessage{{kProtocolUI, 6}, "UI.ReqText"},            NamedMessage{{kProtocolUI, 7}, "UI.ReqProgress"},
};

struct Alias {
  const char* alias;
  MessageKey key;
};

constexpr std::array kAliases{
    Alias{"erase", {kProtocolIT, 8}}, Alias{"data", {kProtocolIT, 4}},        Alias{"begin", {kProtocolIT, 2}},
    Alias{"end", {kProtocolIT, 6}},   Alias{"info", {kProtocolIT, 0}},        Alias{"reboot", {kProtocolCtrl, 4}},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "it.creqerase" -> "it.reqerase": the class prefix C is optional.
std::string WithoutClassPrefix(const std::string& lower) {
  const auto dot = lower.find('.');
  if (dot == std::string::npos || dot + 2 >= lower.size() || lower[dot + 1] != 'c') return lower;
  const std::string rest = lower.substr(dot + 2);
  if (rest.starts_with("qry") || rest.starts_with("rpy") || rest.starts_with("req") || rest.starts_with("ack"))
    return lower.substr(0, dot + 1) + rest;
  return lower;
}

}  // namespace

std::string MessageName(MessageKey key) {
  for (const auto& m : kMessages)
    if (m.key == key) return m.name;
  return "protocol " + std::to_string(key.protocol) + " message " + std::to_string(key.msgId);
}

std::optional<MessageKey> ParseMessageName(std::string_view name) {
  const std::string wanted = WithoutClassPrefix(Lower(name));
  for (const auto& a : kAliases)
    if (wanted == a.alias) return a.key;
  for (const auto& m : kMessages)
    if (wanted == Lower(m.name)) return m.key;
  return std::nullopt;
}

}  // namespace sim
