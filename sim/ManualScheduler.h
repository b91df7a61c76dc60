#pragma once
// A scheduler whose clock moves only when the test moves it: deterministic time for in-process tests.
#include "sim/Scheduler.h"

#include <cstddef>
#include <map>
#include <optional>
#include <utility>

namespace sim {

class CManualScheduler : public IScheduler
{
public:
    Duration Now() const override { return m_now; }
    TaskId After(Duration delay, Task task) override;
    void Cancel(TaskId id) override;

    // Runs every task that is due now, also those that become due while running; returns how many ran.
    std::size_t RunDue();
    // Moves the clock forward by `span`, running tasks in the order of their due times; returns how many ran.
    std::size_t AdvanceBy(Duration span);
    // Makes time instant: jumps to each next task and runs it until none is left or `limit` tasks ran.
    std::size_t RunUntilIdle(std::size_t limit = 1000000);

    // Runs the earliest task if it is due by `until` (moving the clock to its due time); false when none is.
    bool RunNext(Duration until) { return RunNextUpTo(until); }

    std::size_t Pending() const { return m_tasks.size(); }
    std::optional<Duration> NextDue() const;

private:
    bool RunNextUpTo(Duration until);

    Duration m_now{0};
    TaskId m_nextId = 1;
    // Keyed by (due time, id): equal due times run in the order they were scheduled.
    std::map<std::pair<Duration, TaskId>, Task> m_tasks;
};

}  // namespace sim
