#include "sim/TimeSplit.h"

#include <cstdio>

namespace sim {

void CTimeSplit::Mark(Part part)
{
    const Clock::time_point now = Clock::now();
    m_spent[part] += now - m_last;
    m_last = now;
}

std::string CTimeSplit::Describe() const
{
    auto seconds = [this](Part part) { return std::chrono::duration<double>(m_spent[part]).count(); };
    char text[160];
    std::snprintf(text, sizeof text,
                  "waiting %.3f s, requests %.3f s, timers %.3f s, sending %.3f s; %llu turns",
                  seconds(Waiting), seconds(Requests), seconds(Timers), seconds(Sending),
                  static_cast<unsigned long long>(m_turns));
    return text;
}

}  // namespace sim
