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
    : query_(std::move(query)), ready_(std::move(ready))
{
    for (int i = 0; i < std::max(workers, 1); ++i)
        workers_.emplace_back([this] { Run(); });
}

CDeviceIdentifier::~CDeviceIdentifier()
{
    Stop();
}

void CDeviceIdentifier::Add(IdentifyJob job)
{
    {
        std::lock_guard lock(mutex_);
        if (stop_)
            return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

std::vector<IdentifyResult> CDeviceIdentifier::TakeResults()
{
    std::lock_guard lock(mutex_);
    std::vector<IdentifyResult> taken;
    taken.swap(results_);
    return taken;
}

void CDeviceIdentifier::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        if (worker.joinable())
            worker.join();
    std::lock_guard lock(mutex_);
    results_.clear();
}

std::deque<IdentifyJob>::iterator CDeviceIdentifier::FirstDue(IdentifyJob::Clock::time_point now)
{
    return std::find_if(jobs_.begin(), jobs_.end(),
                        [now](const IdentifyJob& job) { return job.notBefore <= now; });
}

void CDeviceIdentifier::Run()
{
    for (;;) {
        IdentifyResult result;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (stop_)
                    return;
                const auto now = IdentifyJob::Clock::now();
                const auto ready = FirstDue(now);
                if (ready != jobs_.end()) {
                    result.job = std::move(*ready);
                    jobs_.erase(ready);
                    break;
                }
                if (jobs_.empty()) {
                    wake_.wait(lock);
                    continue;
                }
                auto soonest = jobs_.front().notBefore;
                for (const IdentifyJob& job : jobs_)
                    soonest = std::min(soonest, job.notBefore);
                wake_.wait_until(lock, soonest);
            }
        }
        result.description = std::make_unique<CDeviceDescription>(result.job.slot);
        result.outcome = query_(result.job, *result.description, result.report);
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            results_.push_back(std::move(result));
        }
        ready_();
    }
}

}  // namespace Ondel::USB
