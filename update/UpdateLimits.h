#pragma once
// The time limits of one update, in one place: the time-out of each request the instrument answers (the
// engine's, the transfer's and the display's), and the session's limits, which guard what no request covers.
// Zero means none.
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

    // A request the instrument answers (a query, a reboot, an erase, a data block, the display's) is given up
    // when its reply has not come within this time.
    static constexpr Ms kRequestTimeout{20000};

    static constexpr Ms kConnectLimit{20000};
    static constexpr Ms kLeaveLimit{20000};
    static constexpr Ms kComeBackLimit{120000};
    static constexpr Ms kLostContactWait{5000};
};
