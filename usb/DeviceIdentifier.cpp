#include "usb/DeviceIdentifier.h"

#include <algorithm>

#include "platform/SystemError.h"

namespace Ondel::USB {

std::string IdentifyTry::Describe() const
{
    const auto text = [](int error) {
        const std::string system = platform::SystemErrorText(static_cast<unsigned>(error));
        return system.empty() ? "error " + std::to_string(error) : system;
    };
    if (openError != 0)
        return "the open was refused: " + text(openError);
    if (failed == 0)
        return "every request answered";
    return std::to_string(failed) + " request(s) failed (" + std::to_string(unanswered) +
           " unanswered), the first " + firstFailed + ": " + text(firstError);
}

CDeviceIdentifier::CDeviceIdentifier(Query query, Ready ready, int workers)
    : m_query(std::move(query)), m_ready(std::move(ready))
{
    for (int i = 0; i < std::max(workers, 1); ++i)
        m_workers.emplace_back([this] { Run(); });
}

CDeviceIdentifier::~CDeviceIdentifier()
{
    Stop();
}

void CDeviceIdentifier::Add(IdentifyJob job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return;
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

std::vector<IdentifyResult> CDeviceIdentifier::TakeResults()
{
    std::lock_guard lock(m_mutex);
    std::vector<IdentifyResult> taken;
    taken.swap(m_results);
    return taken;
}

void CDeviceIdentifier::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
        if (worker.joinable())
            worker.join();
    std::lock_guard lock(m_mutex);
    m_results.clear();
}

std::deque<IdentifyJob>::iterator CDeviceIdentifier::FirstDue(IdentifyJob::Clock::time_point now)
{
    return std::find_if(m_jobs.begin(), m_jobs.end(),
                        [now](const IdentifyJob& job) { return job.notBefore <= now; });
}

void CDeviceIdentifier::Run()
{
    for (;;) {
        IdentifyResult result;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                if (m_stop)
                    return;
                const auto now = IdentifyJob::Clock::now();
                const auto ready = FirstDue(now);
                if (ready != m_jobs.end()) {
                    result.job = std::move(*ready);
                    m_jobs.erase(ready);
                    break;
                }
                if (m_jobs.empty()) {
                    m_wake.wait(lock);
                    continue;
                }
                auto soonest = m_jobs.front().notBefore;
                for (const IdentifyJob& job : m_jobs)
                    soonest = std::min(soonest, job.notBefore);
                m_wake.wait_until(lock, soonest);
            }
        }
        result.description = std::make_unique<CDeviceDescription>(result.job.slot);
        result.outcome = m_query(result.job, *result.description, result.report);
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            m_results.push_back(std::move(result));
        }
        m_ready();
    }
}

}  // namespace Ondel::USB
