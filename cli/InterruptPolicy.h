#pragma once
// What a Ctrl-C during an update does: the first warns and the update goes on; a second within 5 s stops.
// A SIGTERM stops at once. The time comes from the caller, so the rule is tested without waiting.
#include <chrono>
#include <optional>

class CInterruptPolicy
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{5};

    enum class Action { Warn, Stop };

    Action OnInterrupt(Clock::time_point now);
    Action OnTerminate() { return Action::Stop; }

private:
    std::optional<Clock::time_point> m_firstPress;
};
