#pragma once
// How one update ended, as a program reads it: the result, the most specific text the user was shown, and a
// stable reason a script can switch on. The engine fills the first three; the update session adds who was
// updated, from what, to what and when.
#include <chrono>
#include <cstdint>
#include <string>

// Skipped and Refused end an update before anything was sent: the instrument already runs the image, or
// runs a newer OS than the image holds.
enum class UpdateResult { Done, Failed, Interrupted, Skipped, Refused };

// "done", "failed", "interrupted", "skipped" or "refused": the word of the history and of the command
// line's JSON.
const char* ResultName(UpdateResult result);

// The reasons an update ends with. They are part of the command line's JSON and never change meaning.
namespace reason {
inline constexpr const char* kDone = "done";
inline constexpr const char* kLostContact = "lost-contact";            // the instrument left the bus
inline constexpr const char* kRefused = "refused";                     // it refused a request
inline constexpr const char* kTimeout = "timeout";                     // a request had no answer
inline constexpr const char* kNotInUpdateMode = "not-in-update-mode";  // still in its OS after the reboot
inline constexpr const char* kPortError = "port-error";                // a read or write on the link failed
inline constexpr const char* kVersionMismatch = "version-mismatch";    // not the image's version afterwards
inline constexpr const char* kInterrupted = "interrupted";             // stopped by the user
inline constexpr const char* kUnsupported = "unsupported";             // it does not speak image transfer
inline constexpr const char* kBrokenState = "broken-state";            // an event no step was made for
inline constexpr const char* kNotStarted = "not-started";              // the update could not begin
inline constexpr const char* kNoInstrument = "no-instrument";          // never opened and read in time
inline constexpr const char* kNoReboot = "no-reboot";                  // never left the bus when asked to
inline constexpr const char* kNotReturned = "not-returned";            // did not come back from a reboot
inline constexpr const char* kCurrent = "current";                     // it already runs the image
inline constexpr const char* kOlderImage = "older-image";              // the image is older than its OS
inline constexpr const char* kDuplicateSerial = "duplicate-serial";    // another one with its serial number
}  // namespace reason

struct UpdateOutcome
{
    static constexpr uint16_t kUnknown = 0xFFFF;

    UpdateResult result = UpdateResult::Failed;
    std::string text;
    std::string reason;

    std::string serial;
    std::string location;
    bool fromUpdateFirmware = false;  // the instrument ran its update firmware when the update started
    uint16_t fromVersion = kUnknown;  // of the firmware it ran then
    uint16_t fromBuild = kUnknown;
    uint16_t toVersion = 0;  // the image's
    uint16_t toBuild = 0;
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;

    double Seconds() const { return std::chrono::duration<double>(end - start).count(); }
};
