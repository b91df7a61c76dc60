/*
 * Keeps tasks in a map ordered by due time, so the first entry is the next to run. The running
 * methods all go through RunNextUpTo, which moves the clock to the task's due time before calling
 * it.
 */
#include "sim/ManualScheduler.h"

namespace sim {

IScheduler::TaskId CManualScheduler::After(Duration delay, Task task)
{
    const TaskId id = m_nextId++;
    // A negative delay counts as zero, so a new task is not due before the present.
    m_tasks.emplace(std::make_pair(m_now + (delay.count() > 0 ? delay : Duration{0}), id), std::move(task));
    return id;
}

void CManualScheduler::Cancel(TaskId id)
{
    // The map is sorted by time, so an id needs a linear search; an id that has already run is
    // ignored.
    for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
        if (it->first.second == id) {
            m_tasks.erase(it);
            return;
        }
    }
}

bool CManualScheduler::RunNextUpTo(Duration until)
{
    if (m_tasks.empty() || m_tasks.begin()->first.first > until)
        return false;
    // The task leaves the map before it runs, so it can schedule or cancel others without
    // disturbing its own entry.
    auto node = m_tasks.extract(m_tasks.begin());
    if (node.key().first > m_now)
        m_now = node.key().first;
    node.mapped()();
    return true;
}

std::size_t CManualScheduler::RunDue()
{
    std::size_t ran = 0;
    while (RunNextUpTo(m_now))
        ++ran;
    return ran;
}

std::size_t CManualScheduler::AdvanceBy(Duration span)
{
    const Duration until = m_now + span;
    std::size_t ran = 0;
    while (RunNextUpTo(until))
        ++ran;
    m_now = until;
    return ran;
}

std::size_t CManualScheduler::RunUntilIdle(std::size_t limit)
{
    std::size_t ran = 0;
    // The limit ends the loop when tasks keep rescheduling themselves.
    while (ran < limit && !m_tasks.empty() && RunNextUpTo(m_tasks.begin()->first.first))
        ++ran;
    return ran;
}

std::optional<Duration> CManualScheduler::NextDue() const
{
    if (m_tasks.empty())
        return std::nullopt;
    return m_tasks.begin()->first.first;
}

}  // namespace sim
