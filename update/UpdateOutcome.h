#pragma once
// How one update ended, as a program reads it: the result, the most specific text the user was shown, and a
// stable reason a script can switch on. The engine fills the first three; the update session adds who was
// updated, from what, to what and when; a fleet member adds whether its history line was written. The one
// type of an update's end for the window, the command line, each member of a fleet and the history line.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Skipped and Refused end an update before anything was sent: the instrument already runs the image, or
// runs a newer OS than the image holds.
enum class UpdateResult { Done, Failed, Interrupted, Skipped, Refused };

// "done", "failed", "interrupted", "skipped" or "refused": the one word of a result, in the history, the
// command line's JSON and the log.
const char* ResultName(UpdateResult result);

// The reasons an update ends with. Their words are part of the command line's JSON and the history and never
// change meaning.
enum class UpdateReason {
    Done,             // "done"
    LostContact,      // "lost-contact": the instrument left the bus
    Refused,          // "refused": it refused a request
    Timeout,          // "timeout": a request had no answer
    NotInUpdateMode,  // "not-in-update-mode": still in its OS after the reboot
    PortError,        // "port-error": a read or write on the link failed
    VersionMismatch,  // "version-mismatch": not the image's version afterwards
    Interrupted,      // "interrupted": stopped by the user
    Unsupported,      // "unsupported": it does not speak image transfer
    BrokenState,      // "broken-state": an event no step was made for
    NotStarted,       // "not-started": the update could not begin
    NoInstrument,     // "no-instrument": never opened and read in time
    NoReboot,         // "no-reboot": never left the bus when asked to
    NotReturned,      // "not-returned": did not come back from a reboot
    Current,          // "current": it already runs the image
    OlderImage,       // "older-image": the image is older than its OS
    DuplicateSerial,  // "duplicate-serial": another one with its serial number
};

// The one word of a reason, in the history, the command line's JSON and the log.
const char* ReasonName(UpdateReason reason);

struct UpdateOutcome
{
    static constexpr uint16_t kUnknown = 0xFFFF;

    UpdateResult result = UpdateResult::Failed;
    std::string text;
    UpdateReason reason = UpdateReason::BrokenState;

    std::optional<std::string> serial;  // empty when the instrument has none (or was not seen)
    std::string location;               // where it is plugged in (CDeviceDescription::GetLocation)
    bool fromUpdateFirmware = false;    // the instrument ran its update firmware when the update started
    uint16_t fromVersion = kUnknown;    // of the firmware it ran then; kUnknown when it did not say
    uint16_t fromBuild = kUnknown;
    uint16_t toVersion = 0;  // the image's
    uint16_t toBuild = 0;
    // From the update's start to its end; the same when it never started.
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    std::string historyError;  // why its history line could not be written; empty when it was

    double Seconds() const { return std::chrono::duration<double>(end - start).count(); }
    bool Succeeded() const { return result == UpdateResult::Done || result == UpdateResult::Skipped; }
    // The serial number as shown, logged and written: "(unknown)" for none.
    std::string SerialText() const;
};
