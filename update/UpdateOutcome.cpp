#include "update/UpdateOutcome.h"

#include "usb/DeviceDescription.h"

const char* ResultName(UpdateResult result)
{
    switch (result) {
    case UpdateResult::Done: return "done";
    case UpdateResult::Failed: return "failed";
    case UpdateResult::Interrupted: return "interrupted";
    case UpdateResult::Skipped: return "skipped";
    case UpdateResult::Refused: return "refused";
    }
    return "failed";
}

const char* ReasonName(UpdateReason reason)
{
    switch (reason) {
    case UpdateReason::Done: return "done";
    case UpdateReason::LostContact: return "lost-contact";
    case UpdateReason::Refused: return "refused";
    case UpdateReason::Timeout: return "timeout";
    case UpdateReason::NotInUpdateMode: return "not-in-update-mode";
    case UpdateReason::PortError: return "port-error";
    case UpdateReason::VersionMismatch: return "version-mismatch";
    case UpdateReason::Interrupted: return "interrupted";
    case UpdateReason::Unsupported: return "unsupported";
    case UpdateReason::BrokenState: return "broken-state";
    case UpdateReason::NotStarted: return "not-started";
    case UpdateReason::NoInstrument: return "no-instrument";
    case UpdateReason::NoReboot: return "no-reboot";
    case UpdateReason::NotReturned: return "not-returned";
    case UpdateReason::Current: return "current";
    case UpdateReason::OlderImage: return "older-image";
    case UpdateReason::DuplicateSerial: return "duplicate-serial";
    }
    return "broken-state";
}

std::string UpdateOutcome::SerialText() const
{
    return Ondel::USB::SerialText(serial);
}
