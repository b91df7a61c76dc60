#include "usb/PortOpener.h"

#include <algorithm>

#include "log/Log.h"
#include "platform/DeviceFile.h"
#include "platform/SystemError.h"

namespace Ondel::USB {

CPortOpener::CPortOpener(TryOpen tryOpen, StillListed stillListed, Ready ready, int workers)
    : m_tryOpen(std::move(tryOpen)), m_stillListed(std::move(stillListed)), m_ready(std::move(ready))
{
    for (int i = 0; i < std::max(workers, 1); ++i)
        m_workers.emplace_back([this] { Run(); });
}

CPortOpener::~CPortOpener()
{
    Stop();
}

void CPortOpener::SetRule(const OpenRetryRule& rule)
{
    std::lock_guard lock(m_mutex);
    m_rule = rule;
}

void CPortOpener::Add(OpenJob job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return;
        const auto now = Clock::now();
        m_pending.push_back({std::move(job), now, now, 0});
    }
    m_wake.notify_one();
}

void CPortOpener::Cancel(std::uint64_t ticket)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_pending, [ticket](const Pending& p) { return p.job.ticket == ticket; });
    if (std::find(m_inHand.begin(), m_inHand.end(), ticket) != m_inHand.end())
        m_cancelled.push_back(ticket);
    std::erase_if(m_results, [ticket](const OpenResult& r) { return r.job.ticket == ticket; });
}

bool CPortOpener::Cancelled(std::uint64_t ticket) const
{
    return std::find(m_cancelled.begin(), m_cancelled.end(), ticket) != m_cancelled.end();
}

std::vector<OpenResult> CPortOpener::TakeResults()
{
    std::lock_guard lock(m_mutex);
    std::vector<OpenResult> taken;
    taken.swap(m_results);
    return taken;
}

void CPortOpener::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_pending.clear();
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
        if (worker.joinable())
            worker.join();
    std::vector<OpenResult> dropped;  // their files close outside the lock
    std::lock_guard lock(m_mutex);
    dropped.swap(m_results);
}

bool CPortOpener::TryAgainLater(Pending& pending, int error)
{
    ++pending.failures;
    const auto now = Clock::now();
    std::chrono::milliseconds pause;
    {
        std::lock_guard lock(m_mutex);
        pause = m_rule.PauseAfter(pending.failures);
        if (m_stop || Cancelled(pending.job.ticket) || !IsPassingRefusal(error) ||
            now + pause - pending.started >= m_rule.limit)
            return false;
    }
    if (!m_stillListed(pending.job))
        return false;
    vlog::Info("USB slot {}: open try {} of {} refused ({}), again in {} ms", pending.job.slot,
               pending.failures, pending.job.path, platform::SystemErrorText(static_cast<unsigned>(error)),
               pause.count());
    pending.due = now + pause;
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_inHand, pending.job.ticket);
        m_pending.push_back(std::move(pending));
    }
    m_wake.notify_one();
    return true;
}

void CPortOpener::Run()
{
    for (;;) {
        Pending pending;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_stop)
                    return;
                auto next =
                    std::min_element(m_pending.begin(), m_pending.end(),
                                     [](const Pending& a, const Pending& b) { return a.due < b.due; });
                if (next != m_pending.end() && next->due <= Clock::now()) {
                    pending = std::move(*next);
                    m_pending.erase(next);
                    m_inHand.push_back(pending.job.ticket);
                    break;
                }
                if (next == m_pending.end())
                    m_wake.wait(lock);
                else
                    m_wake.wait_until(lock, next->due);
            }
        }
        OpenResult result;
        result.error = m_tryOpen(pending.job, result.file);
        result.tries = pending.failures + 1;
        if (result.error != 0 && TryAgainLater(pending, result.error))
            continue;
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pending.started).count();
        if (result.error != 0 && result.tries > 1)
            vlog::Warn("USB slot {}: open of {} failed at try {} after {} ms: {}", pending.job.slot,
                       pending.job.path, result.tries, took,
                       platform::SystemErrorText(static_cast<unsigned>(result.error)));
        else if (result.error == 0 && result.tries > 1)
            vlog::Info("USB slot {}: {} opened at try {} after {} ms", pending.job.slot, pending.job.path,
                       result.tries, took);
        result.job = std::move(pending.job);
        {
            std::lock_guard lock(m_mutex);
            std::erase(m_inHand, result.job.ticket);
            const bool wanted = !m_stop && !Cancelled(result.job.ticket);
            std::erase(m_cancelled, result.job.ticket);
            if (!wanted)
                continue;  // not wanted: the file closes with the result
            m_results.push_back(std::move(result));
        }
        m_ready();
    }
}

}  // namespace Ondel::USB
