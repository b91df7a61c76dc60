#pragma once
// Misbehaviour a test can ask of the instrument, chosen by name and position:
//
//   silent:<msg>[:<when>]      no reply to that request
//   refuse:<msg>[:<when>]      a non-zero result (status 3 for Ctrl.QryVersionSpec)
//   crc:<msg>[:<when>]         the reply's CRC is wrong
//   length:<msg>[:<when>]      the reply's length field is wrong
//   protocol:<msg>[:<when>]    the reply carries protocol identifier 15
//   leave:<msg>[:<when>]       the instrument drops off the bus on receiving it (after answering the
//                              transfer)
//   pull:<msg>[:<when>]        the cable is pulled while that transfer is on its way: it is never
//                              answered, the instrument leaves the bus and comes back after the reboot
//                              delay; <msg> may also be "control", the vendor and standard requests of
//                              endpoint 0
//   bounce:<msg>[:<when>]      the instrument drops off the bus on receiving it, unanswered, and comes
//                              back after the reboot delay in the firmware it ran (a connector or hub
//                              that bounces, a firmware that enumerates twice)
//   bounce-after:<ms>          after each return from a reboot the instrument stays on the bus <ms>, then
//                              drops off once more and comes back after the reboot delay, as above
//   no-update-mode             a reboot into the update firmware comes back in the OS
//   version-status-3[:<comp>]  Ctrl.RpyVersionSpec reports status 3 (for every component, or just <comp>)
//   no-ui                      the update firmware does not speak UI
//   no-text-element            the display has no element of kind 0
//   held-open[:<ms>]           another program holds the device: imports are refused as busy (for
//                              <ms> milliseconds after each arrival on the bus, or for good)
//   stall-descriptor:<index>[:<when>]
//                              the string descriptor of that index stalls (<when> counts the requests
//                              for it; a reading is a length probe and the whole descriptor)
//   hung[:<request>]           the instrument answers its descriptors but never a vendor request (or
//                              never that vendor request)
//
// <msg> is a message name (sim/MessageKey.h) and <when> is "always" (the default), "once" (the first
// occurrence) or a number n (the n-th occurrence, counted from 1 over the instrument's whole life).
#include "sim/MessageKey.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The requests on endpoint 0 (identification), counted as one kind of message for the pull fault.
inline constexpr MessageKey kControlRequests{-1, 0};

enum class FaultKind {
    Silent,
    Refuse,
    CorruptCrc,
    CorruptLength,
    UnknownProtocol,
    LeaveBus,
    PullCable,
    Bounce,
    BounceAfter,
    NoUpdateMode,
    VersionStatus3,
    NoUi,
    NoTextElement,
    HeldOpen,
    Hung,
    StallDescriptor,
};

struct Fault
{
    FaultKind kind = FaultKind::Silent;
    MessageKey target{};   // for the per-message kinds
    int occurrence = 0;    // 0: always; n: only the n-th occurrence
    int component = -1;    // VersionStatus3: the component, -1 for all; StallDescriptor: the string index
    int durationMs = 0;    // HeldOpen: for how long after each arrival, 0 for good
    int milliseconds = 0;  // BounceAfter: how long the instrument stays on the bus before it bounces
    int request = -1;      // Hung: the vendor request left unanswered, -1 for all

    bool AppliesTo(MessageKey key, int count) const
    {
        return target == key && (occurrence == 0 || occurrence == count);
    }
};

// Parses one fault in the form above; nullopt for anything else.
std::optional<Fault> ParseFault(std::string_view text);
std::string DescribeFault(const Fault& fault);

class CFaultSet
{
public:
    CFaultSet() = default;
    CFaultSet(std::initializer_list<Fault> faults) : m_faults(faults) {}

    void Add(const Fault& fault) { m_faults.push_back(fault); }
    // Parses and adds; false (nothing added) when the text is not a fault.
    bool Add(std::string_view text);
    void Clear() { m_faults.clear(); }
    bool Empty() const { return m_faults.empty(); }
    const std::vector<Fault>& All() const { return m_faults; }

    bool Has(FaultKind kind) const;
    // A per-message fault of this kind for the count-th occurrence of that message.
    bool Hits(FaultKind kind, MessageKey key, int count) const;
    // The first fault of this kind, if any.
    const Fault* Find(FaultKind kind) const;
    // Status 3 for this component.
    bool VersionUnavailable(int component) const;
    // The count-th request for the string descriptor of this index stalls.
    bool StallsString(int index, int count) const;
    // How long the device is held after an arrival: 0 not at all, -1 for good.
    int HeldForMs() const;
    // The vendor request goes unanswered.
    bool HangsOn(int request) const;

private:
    std::vector<Fault> m_faults;
};

}  // namespace sim
