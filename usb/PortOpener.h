#pragma once
// The opening of devices, on threads of their own so that the GUI thread never waits on a device or a
// socket (on the virtual bus an open is a connect and an import round trip; on Windows a CreateFile that a
// driver may hold up). The manager hands each open over as a job; a worker tries it, and a refusal that may
// pass (OpenRetry.h) is tried again after a pause while the device stays listed, within the open's limit.
// Each try is logged. The result (the open file, or the error of the last try) is queued and the GUI
// thread told; a worker only reports: it touches no slot and calls no stream.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "usb/OpenRetry.h"

namespace platform {
class CDeviceFile;
}

namespace Ondel::USB {

struct OpenJob
{
    std::uint8_t slot = 0;
    std::uint64_t ticket = 0;  // tells a result apart from one of an earlier open of the same slot
    std::string path;
    std::string interfaceClass;
};

struct OpenResult
{
    OpenJob job;
    int error = 0;  // 0: opened; else the errno of the last try
    int tries = 0;
    std::unique_ptr<platform::CDeviceFile> file;
};

class CPortOpener
{
public:
    // Runs on a worker: one try, 0 and the file or an errno.
    using TryOpen = std::function<int(const OpenJob& job, std::unique_ptr<platform::CDeviceFile>& file)>;
    // Runs on a worker: whether the device is still listed, so that a refusal may be tried again.
    using StillListed = std::function<bool(const OpenJob& job)>;
    // Runs on the worker after each result is queued; hands the news to the GUI thread.
    using Ready = std::function<void()>;

    CPortOpener(TryOpen tryOpen, StillListed stillListed, Ready ready, int workers);
    ~CPortOpener();  // Stop
    CPortOpener(const CPortOpener&) = delete;
    CPortOpener& operator=(const CPortOpener&) = delete;

    void SetRule(const OpenRetryRule& rule);
    void Add(OpenJob job);
    // The open of this ticket is no longer wanted: not tried again, its result dropped.
    void Cancel(std::uint64_t ticket);
    std::vector<OpenResult> TakeResults();
    // Drops the jobs waiting and ends the workers once the tries in hand return. Results not taken are
    // dropped (their files closed).
    void Stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Pending
    {
        OpenJob job;
        Clock::time_point started;
        Clock::time_point due;
        int failures = 0;
    };

    void Run();
    // After a failed try: true when the job waits for another one (queued again).
    bool TryAgainLater(Pending& pending, int error);
    bool Cancelled(std::uint64_t ticket) const;  // m_mutex held

    TryOpen m_tryOpen;
    StillListed m_stillListed;
    Ready m_ready;
    mutable std::mutex m_mutex;  // the fields below
    std::condition_variable m_wake;
    OpenRetryRule m_rule;
    std::vector<Pending> m_pending;
    std::vector<std::uint64_t> m_inHand;     // tickets being tried now
    std::vector<std::uint64_t> m_cancelled;  // of those, the ones no longer wanted
    std::vector<OpenResult> m_results;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};

}  // namespace Ondel::USB
