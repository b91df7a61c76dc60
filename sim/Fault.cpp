#include "sim/Fault.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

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

// The kinds that take one number: the field it goes to, its range, and whether it may be left out.
struct NumberPart
{
    FaultKind kind;
    int Fault::*field;
    int low;
    int high;
    bool required;
};

constexpr std::array kNumberParts{
    NumberPart{FaultKind::Hung, &Fault::request, 0, 255, false},
    NumberPart{FaultKind::HeldOpen, &Fault::durationMs, 1, std::numeric_limits<int>::max(), false},
    NumberPart{FaultKind::VersionStatus3, &Fault::component, 0, 255, false},
    NumberPart{FaultKind::BounceAfter, &Fault::milliseconds, 0, 600000, true},
};

std::vector<std::string_view> Split(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        // With no colon left the count is npos, which takes the rest. "refuse:x:2" gives three
        // parts, and an empty text gives one empty part, so parts[0] exists for the caller.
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
    // from_chars stops at the first character it cannot use, so the end check is what rejects
    // "3x"; empty or overflowing text sets ec.
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// A whole number from low to high.
std::optional<int> ParseBetween(std::string_view text, int low, int high)
{
    auto n = ParseNumber(text);
    if (!n || *n < low || *n > high)
        return std::nullopt;
    return n;
}

std::optional<int> ParseWhen(std::string_view text)
{
    if (text == "always")
        return 0;
    if (text == "once")
        return 1;
    return ParseBetween(text, 1, std::numeric_limits<int>::max());
}

// The fault with its optional third part, how often it strikes; none where that part is not sound.
std::optional<Fault> WithOccurrence(Fault fault, const std::vector<std::string_view>& parts)
{
    if (parts.size() == 3) {
        auto when = ParseWhen(parts[2]);
        if (!when)
            return std::nullopt;
        fault.occurrence = *when;
    }
    return fault;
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
            return WithOccurrence(fault, parts);
        }
        if (k.kind == FaultKind::StallDescriptor) {
            if (parts.size() < 2 || parts.size() > 3)
                return std::nullopt;
            auto index = ParseBetween(parts[1], 0, 255);
            if (!index)
                return std::nullopt;
            fault.component = *index;
            return WithOccurrence(fault, parts);
        }
        for (const auto& n : kNumberParts) {
            if (n.kind != k.kind || (parts.size() == 1 && !n.required))
                continue;
            auto number = parts.size() == 2 ? ParseBetween(parts[1], n.low, n.high) : std::nullopt;
            if (!number)
                return std::nullopt;
            fault.*n.field = *number;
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
    return std::ranges::any_of(m_faults, [&](const Fault& f) { return f.kind == kind; });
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
    return std::ranges::any_of(m_faults,
                               [&](const Fault& f) { return f.kind == kind && f.AppliesTo(key, count); });
}

bool CFaultSet::StallsString(int index, int count) const
{
    return std::ranges::any_of(m_faults, [&](const Fault& f) {
        return f.kind == FaultKind::StallDescriptor && f.component == index &&
               (f.occurrence == 0 || f.occurrence == count);
    });
}

bool CFaultSet::HangsOn(int request) const
{
    return std::ranges::any_of(m_faults, [&](const Fault& f) {
        return f.kind == FaultKind::Hung && (f.request < 0 || f.request == request);
    });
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
    return std::ranges::any_of(m_faults, [&](const Fault& f) {
        return f.kind == FaultKind::VersionStatus3 && (f.component < 0 || f.component == component);
    });
}

}  // namespace sim
