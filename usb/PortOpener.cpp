#include "usb/PortOpener.h"

#include <algorithm>

#include "log/Log.h"
#include "platform/DeviceFile.h"
#include "platform/SystemError.h"

namespace Ondel::USB {

CPortOpener::CPortOpener(TryOpen tryOpen, StillListed stillListed, Ready ready, int workers)
    : tryOpen_(std::move(tryOpen)), stillListed_(std::move(stillListed)), ready_(std::move(ready))
{
    for (int i = 0; i < std::max(workers, 1); ++i)
        workers_.emplace_back([this] { Run(); });
}

CPortOpener::~CPortOpener()
{
    Stop();
}

void CPortOpener::SetRule(const OpenRetryRule& rule)
{
    std::lock_guard lock(mutex_);
    rule_ = rule;
}

void CPortOpener::Add(OpenJob job)
{
    {
        std::lock_guard lock(mutex_);
        if (stop_)
            return;
        const auto now = Clock::now();
        pending_.push_back({std::move(job), now, now, 0});
    }
    wake_.notify_one();
}

void CPortOpener::Cancel(std::uint64_t ticket)
{
    std::lock_guard lock(mutex_);
    std::erase_if(pending_, [ticket](const Pending& p) { return p.job.ticket == ticket; });
    if (std::find(inHand_.begin(), inHand_.end(), ticket) != inHand_.end())
        cancelled_.push_back(ticket);
    std::erase_if(results_, [ticket](const OpenResult& r) { return r.job.ticket == ticket; });
}

bool CPortOpener::Cancelled(std::uint64_t ticket) const
{
    return std::find(cancelled_.begin(), cancelled_.end(), ticket) != cancelled_.end();
}

std::vector<OpenResult> CPortOpener::TakeResults()
{
    std::lock_guard lock(mutex_);
    std::vector<OpenResult> taken;
    taken.swap(results_);
    return taken;
}

void CPortOpener::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        pending_.clear();
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        if (worker.joinable())
            worker.join();
    std::vector<OpenResult> dropped;  // their files close outside the lock
    std::lock_guard lock(mutex_);
    dropped.swap(results_);
}

bool CPortOpener::TryAgainLater(Pending& pending, int error)
{
    ++pending.failures;
    const auto now = Clock::now();
    std::chrono::milliseconds pause;
    {
        std::lock_guard lock(mutex_);
        pause = rule_.PauseAfter(pending.failures);
        if (stop_ || Cancelled(pending.job.ticket) || !IsPassingRefusal(error) ||
            now + pause - pending.started >= rule_.limit)
            return false;
    }
    if (!stillListed_(pending.job))
        return false;
    vlog::Info("USB slot {}: open try {} of {} refused ({}), again in {} ms", pending.job.slot,
               pending.failures, pending.job.path, platform::SystemErrorText(static_cast<unsigned>(error)),
               pause.count());
    pending.due = now + pause;
    {
        std::lock_guard lock(mutex_);
        std::erase(inHand_, pending.job.ticket);
        pending_.push_back(std::move(pending));
    }
    wake_.notify_one();
    return true;
}

void CPortOpener::Run()
{
    for (;;) {
        Pending pending;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (stop_)
                    return;
                auto next =
                    std::min_element(pending_.begin(), pending_.end(),
                                     [](const Pending& a, const Pending& b) { return a.due < b.due; });
                if (next != pending_.end() && next->due <= Clock::now()) {
                    pending = std::move(*next);
                    pending_.erase(next);
                    inHand_.push_back(pending.job.ticket);
                    break;
                }
                if (next == pending_.end())
                    wake_.wait(lock);
                else
                    wake_.wait_until(lock, next->due);
            }
        }
        OpenResult result;
        result.error = tryOpen_(pending.job, result.file);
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
            std::lock_guard lock(mutex_);
            std::erase(inHand_, result.job.ticket);
            const bool wanted = !stop_ && !Cancelled(result.job.ticket);
            std::erase(cancelled_, result.job.ticket);
            if (!wanted)
                continue;  // not wanted: the file closes with the result
            results_.push_back(std::move(result));
        }
        ready_();
    }
}

}  // namespace Ondel::USB
