#pragma once
// The instrument's sense of time. Everything that takes time on a real instrument (a reply on the link, a
// flash erase, a reboot) is a task handed to a scheduler, so tests can run the model with a clock they
// advance.
#include <chrono>
#include <cstdint>
#include <functional>

namespace sim {

using Duration = std::chrono::microseconds;

class IScheduler
{
public:
    using Task = std::function<void()>;
    using TaskId = std::uint64_t;

    virtual ~IScheduler() = default;
    // Time since the scheduler started.
    virtual Duration Now() const = 0;
    // Runs the task once `delay` has passed. A delay of zero still runs it later, never inside this call.
    virtual TaskId After(Duration delay, Task task) = 0;
    // Drops a task that has not run yet; unknown ids are ignored.
    virtual void Cancel(TaskId id) = 0;
};

}  // namespace sim
