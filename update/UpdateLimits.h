#pragma once
// The time limits of one update session, in one place. The instrument's own requests are guarded by the
// engine's and the transfer's 20 s time-outs; these limits guard what no request covers. Zero means none.
#include <chrono>

struct UpdateLimits
{
    using Ms = std::chrono::milliseconds;

    // To be opened and to tell its versions before its update starts.
    Ms connect{0};
    // To leave the bus after a reboot request (into the update firmware, or into the new OS).
    Ms leave{0};
    // To come back after it left the bus to reboot.
    Ms comeBack{0};
    // After a port error on a read or a write: how long to wait for the instrument's removal, which tells
    // the user the contact was lost, before the port error is the outcome.
    Ms lostContact{0};

    // A person watches the window: nothing is given up by a clock that the window's course does not have.
    // The wait for the removal changes nothing the window shows, only what the outcome says.
    static UpdateLimits Watched() { return {Ms(0), Ms(0), Ms(0), kLostContactWait}; }
    // The command line and the fleet, which may run unattended.
    static UpdateLimits Unattended()
    {
        return {kConnectLimit, kLeaveLimit, kComeBackLimit, kLostContactWait};
    }

    static constexpr Ms kConnectLimit{20000};
    static constexpr Ms kLeaveLimit{20000};
    static constexpr Ms kComeBackLimit{120000};
    static constexpr Ms kLostContactWait{5000};
};
