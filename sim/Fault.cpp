#include "sim/Fault.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace sim {

namespace {

struct KindName
{
    FaultKind kind;
    const char* name;
    bool perMessage;
};

constexpr std::array kKinds{
    KindName{FaultKind::Silent, "silent", true},
    KindName{FaultKind::Refuse, "refuse", true},
    KindName{FaultKind::CorruptCrc, "crc", true},
    KindName{FaultKind::CorruptLength, "length", true},
    KindName{FaultKind::UnknownProtocol, "protocol", true},
    KindName{FaultKind::LeaveBus, "leave", true},
    KindName{FaultKind::PullCable, "pull", true},
    KindName{FaultKind::Bounce, "bounce", true},
    KindName{FaultKind::BounceAfter, "bounce-after", false},
    KindName{FaultKind::NoUpdateMode, "no-update-mode", false},
    KindName{FaultKind::VersionStatus3, "version-status-3", false},
    KindName{FaultKind::NoUi, "no-ui", false},
    KindName{FaultKind::NoTextElement, "no-text-element", false},
    KindName{FaultKind::HeldOpen, "held-open", false},
    KindName{FaultKind::Hung, "hung", false},
    KindName{FaultKind::StallDescriptor, "stall-descriptor", false},
};

std::vector<std::string_view> Split(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos)
            return parts;
        start = colon + 1;
    }
}

std::optional<int> ParseNumber(std::string_view text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

std::optional<int> ParseWhen(std::string_view text)
{
    if (text == "always")
        return 0;
    if (text == "once")
        return 1;
    auto n = ParseNumber(text);
    if (!n || *n == 0)
        return std::nullopt;
    return n;
}

}  // namespace

std::optional<Fault> ParseFault(std::string_view text)
{
    const auto parts = Split(text);
    for (const auto& k : kKinds) {
        if (parts[0] != k.name)
            continue;
        Fault fault;
        fault.kind = k.kind;
        if (k.perMessage) {
            if (parts.size() < 2 || parts.size() > 3)
                return std::nullopt;
            auto key = k.kind == FaultKind::PullCable && parts[1] == "control"
                           ? std::optional(kControlRequests)
                           : ParseMessageName(parts[1]);
            if (!key)
                return std::nullopt;
            fault.target = *key;
            if (parts.size() == 3) {
                auto when = ParseWhen(parts[2]);
                if (!when)
                    return std::nullopt;
                fault.occurrence = *when;
            }
            return fault;
        }
        if (k.kind == FaultKind::StallDescriptor) {
            if (parts.size() < 2 || parts.size() > 3)
                return std::nullopt;
            auto index = ParseNumber(parts[1]);
            if (!index || *index > 255)
                return std::nullopt;
            fault.component = *index;
            if (parts.size() == 3) {
                auto when = ParseWhen(parts[2]);
                if (!when)
                    return std::nullopt;
                fault.occurrence = *when;
            }
            return fault;
        }
        if (k.kind == FaultKind::Hung && parts.size() == 2) {
            auto request = ParseNumber(parts[1]);
            if (!request || *request > 255)
                return std::nullopt;
            fault.request = *request;
            return fault;
        }
        if (k.kind == FaultKind::HeldOpen && parts.size() == 2) {
            auto ms = ParseNumber(parts[1]);
            if (!ms || *ms == 0)
                return std::nullopt;
            fault.durationMs = *ms;
            return fault;
        }
        if (k.kind == FaultKind::VersionStatus3 && parts.size() == 2) {
            auto component = ParseNumber(parts[1]);
            if (!component || *component > 255)
                return std::nullopt;
            fault.component = *component;
            return fault;
        }
        if (k.kind == FaultKind::BounceAfter) {
            auto ms = parts.size() == 2 ? ParseNumber(parts[1]) : std::nullopt;
            if (!ms || *ms > 600000)
                return std::nullopt;
            fault.milliseconds = *ms;
            return fault;
        }
        if (parts.size() != 1)
            return std::nullopt;
        return fault;
    }
    return std::nullopt;
}

std::string DescribeFault(const Fault& fault)
{
    std::string text;
    bool perMessage = false;
    for (const auto& k : kKinds) {
        if (k.kind == fault.kind) {
            text = k.name;
            perMessage = k.perMessage;
        }
    }
    if (perMessage) {
        text += ":" + (fault.target == kControlRequests ? std::string("control") : MessageName(fault.target));
        text += fault.occurrence == 0 ? ":always" : ":" + std::to_string(fault.occurrence);
    }
    if (fault.kind == FaultKind::BounceAfter)
        text += ":" + std::to_string(fault.milliseconds);
    if (fault.kind == FaultKind::VersionStatus3 && fault.component >= 0)
        text += ":" + std::to_string(fault.component);
    if (fault.kind == FaultKind::StallDescriptor) {
        text += ":" + std::to_string(fault.component);
        text += fault.occurrence == 0 ? ":always" : ":" + std::to_string(fault.occurrence);
    }
    if (fault.kind == FaultKind::Hung && fault.request >= 0)
        text += ":" + std::to_string(fault.request);
    if (fault.kind == FaultKind::HeldOpen && fault.durationMs > 0)
        text += ":" + std::to_string(fault.durationMs);
    return text;
}

bool CFaultSet::Add(std::string_view text)
{
    auto fault = ParseFault(text);
    if (!fault)
        return false;
    m_faults.push_back(*fault);
    return true;
}

bool CFaultSet::Has(FaultKind kind) const
{
    for (const auto& f : m_faults)
        if (f.kind == kind)
            return true;
    return false;
}

const Fault* CFaultSet::Find(FaultKind kind) const
{
    for (const auto& f : m_faults)
        if (f.kind == kind)
            return &f;
    return nullptr;
}

bool CFaultSet::Hits(FaultKind kind, MessageKey key, int count) const
{
    for (const auto& f : m_faults)
        if (f.kind == kind && f.AppliesTo(key, count))
            return true;
    return false;
}

bool CFaultSet::StallsString(int index, int count) const
{
    for (const auto& f : m_faults)
        if (f.kind == FaultKind::StallDescriptor && f.component == index &&
            (f.occurrence == 0 || f.occurrence == count))
            return true;
    return false;
}

bool CFaultSet::HangsOn(int request) const
{
    for (const auto& f : m_faults)
        if (f.kind == FaultKind::Hung && (f.request < 0 || f.request == request))
            return true;
    return false;
}

int CFaultSet::HeldForMs() const
{
    int held = 0;
    for (const auto& f : m_faults)
        if (f.kind == FaultKind::HeldOpen)
            held = f.durationMs == 0 || held < 0 ? -1 : std::max(held, f.durationMs);
    return held;
}

bool CFaultSet::VersionUnavailable(int component) const
{
    for (const auto& f : m_faults)
        if (f.kind == FaultKind::VersionStatus3 && (f.component < 0 || f.component == component))
            return true;
    return false;
}

}  // namespace sim
