/*
 * Runs device queries on worker threads that share one job queue and one result list under a
 * single mutex. Add wakes a worker, Run queries and queues the result, and TakeResults empties the
 * list in one swap.
 */
#include "usb/DeviceIdentifier.h"

#include <algorithm>

namespace Ondel::USB {

CDeviceIdentifier::CDeviceIdentifier(Query query, Ready ready, int workers)
    : query_(std::move(query)), ready_(std::move(ready))
{
    // A count of zero or less still gives one worker.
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
    // Joined without the lock, which a finishing worker needs to see the stop.
    for (std::thread& worker : workers_)
        if (worker.joinable())
            worker.join();
    std::lock_guard lock(mutex_);
    results_.clear();
}

void CDeviceIdentifier::Run()
{
    for (;;) {
        IdentifyResult result;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_)
                return;
            result.job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        result.description = std::make_unique<CDeviceDescription>(result.job.slot);
        // Queried without the lock, so Add and TakeResults don't wait for a slow device.
        result.outcome = query_(result.job, *result.description);
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            results_.push_back(std::move(result));
        }
        // Called unlocked, so the callback may itself call TakeResults.
        ready_();
    }
}

}  // namespace Ondel::USB
