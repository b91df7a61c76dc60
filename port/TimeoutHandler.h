#pragma once

#include <wx/timer.h>

#include <chrono>

namespace Ondel::Port {

// The one-shot time-out that guards every request the instrument answers: start it after sending, stop it
// in the reply's handler, and react in OnTimeout when no reply came in time.
//
// The protocol clients restart their time-out for every request, hundreds of times per image transfer, and
// the toolkit allocates memory on every start of a platform timer. So the platform timer is restarted only
// when it would fire too late: StartTimeout moves the deadline, StopTimeout disarms it, and a platform timer
// that fires before the current deadline is re-armed for the rest. Seen from outside it is one one-shot
// timer: OnTimeout runs once, when the last StartTimeout's interval has passed without a StopTimeout.
class CTimeoutHandler : public wxTimer
{
public:
    CTimeoutHandler() = default;

    // Arms the time-out for `milliseconds` from now, replacing one that is running. False when the
    // platform timer could not be started (the time-out then never fires).
    bool StartTimeout(int milliseconds);
    // Disarms the time-out; nothing happens when none is running.
    void StopTimeout();
    virtual void OnTimeout() = 0;

    // The toolkit's timer: expires the time-out when its deadline has come, re-arms for the rest otherwise.
    void Notify() override;

    // The time-out is armed, and with which interval (for tests and diagnostics).
    bool IsTimeoutRunning() const { return m_armed; }
    int GetTimeoutInterval() const { return m_interval; }
    // Expires an armed time-out now: disarms it, then calls OnTimeout (which may start a new one). Does
    // nothing when none is armed. The toolkit's timer ends here; tests call it instead of waiting.
    void Expire();

private:
    using Clock = std::chrono::steady_clock;

    bool StartPlatformTimer(Clock::time_point now, Clock::duration span);

    bool m_armed = false;
    int m_interval = 0;
    Clock::time_point m_deadline{};
    Clock::time_point m_platformDue{};  // when the running platform timer fires
};

}  // namespace Ondel::Port
