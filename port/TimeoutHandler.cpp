#include "port/TimeoutHandler.h"

namespace Ondel::Port {

bool CTimeoutHandler::StartTimeout(int milliseconds)
{
    const Clock::time_point now = Clock::now();
    m_armed = true;
    m_interval = milliseconds;
    m_deadline = now + std::chrono::milliseconds(milliseconds);
    // A platform timer that fires no later than the new deadline serves it: Notify re-arms for the rest.
    if (IsRunning() && m_platformDue <= m_deadline)
        return true;
    return StartPlatformTimer(now, m_deadline - now);
}

void CTimeoutHandler::StopTimeout()
{
    // The platform timer keeps running; when it fires disarmed, nothing happens.
    m_armed = false;
}

void CTimeoutHandler::Notify()
{
    if (!m_armed)
        return;
    const Clock::time_point now = Clock::now();
    if (now < m_deadline) {
        StartPlatformTimer(now, m_deadline - now);
        return;
    }
    Expire();
}

void CTimeoutHandler::Expire()
{
    if (!m_armed)
        return;
    m_armed = false;
    OnTimeout();
}

bool CTimeoutHandler::StartPlatformTimer(Clock::time_point now, Clock::duration span)
{
    // Round up, so the platform timer never fires before the deadline because of the rounding.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(span).count();
    if (ms < 1)
        ms = 1;
    m_platformDue = now + std::chrono::milliseconds(ms);
    const bool started = Start(static_cast<int>(ms), wxTIMER_ONE_SHOT);
    if (!started)
        m_armed = false;
    return started;
}

}  // namespace Ondel::Port
