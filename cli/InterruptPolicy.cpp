#include "cli/InterruptPolicy.h"

CInterruptPolicy::Action CInterruptPolicy::OnInterrupt(Clock::time_point now)
{
    if (m_firstPress && now - *m_firstPress <= kWindow)
        return Action::Stop;
    m_firstPress = now;  // a press after the window warns again
    return Action::Warn;
}
