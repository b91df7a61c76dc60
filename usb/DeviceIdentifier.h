#pragma once
// The identification of newly listed devices, on threads of their own so that the GUI thread never waits on
// a device. The scan hands each new device over as a job; a worker asks the device who it is and queues
// the filled description; the GUI thread is told that results are ready and takes them. Several workers ask
// several devices at once (a rack whose instruments come back from their reboots together); a worker only
// reports: it touches no slot and calls no stream. A job may wait for its time (a device asked again after a
// pause); the workers take the jobs whose time has come, in the order they were added.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "usb/DeviceDescription.h"

namespace Ondel::USB {

struct IdentifyJob
{
    using Clock = std::chrono::steady_clock;

    std::uint8_t slot = 0;
    std::uint64_t ticket = 0;  // tells a result apart from one of an earlier device in the same slot
    std::string path;
    std::string interfaceClass;
    int attempt = 1;                 // 1 for the first try, counting up as the device is asked again
    Clock::time_point firstAsked{};  // when the first try was handed over
    Clock::time_point notBefore{};   // a worker begins it no earlier
};

// What one try of an identification found beside the description: how it went, for the log and for the
// choice to ask the device again.
struct IdentifyTry
{
    int openError = 0;              // errno of an open that was refused; 0 when the device opened
    bool retriable = true;          // false when asking again cannot help (a class of no known product)
    int failed = 0;                 // requests that failed
    int unanswered = 0;             // of them, those that timed out or were cut by the bound
    bool essentialMissing = false;  // a request that says who the device is (or how to talk to it) failed
    bool answered = false;          // a request after the driver's name was answered
    std::string firstFailed;        // the first request that failed, and its errno
    int firstError = 0;

    bool Complete() const { return openError == 0 && failed == 0; }
    // "<request> failed: <error>" for the first failure, or why the open was refused.
    std::string Describe() const;
};

struct IdentifyResult
{
    IdentifyJob job;
    int outcome = 2;  // as QueryDeviceCapabilities returns it
    std::unique_ptr<CDeviceDescription> description;
    IdentifyTry report;
};

class CDeviceIdentifier
{
public:
    // Runs on the worker: fills the description and gives the outcome.
    using Query =
        std::function<int(const IdentifyJob& job, CDeviceDescription& description, IdentifyTry& report)>;
    // Runs on the worker after each result is queued; hands the news to the GUI thread.
    using Ready = std::function<void()>;

    CDeviceIdentifier(Query query, Ready ready, int workers = 1);
    ~CDeviceIdentifier();  // Stop
    CDeviceIdentifier(const CDeviceIdentifier&) = delete;
    CDeviceIdentifier& operator=(const CDeviceIdentifier&) = delete;

    void Add(IdentifyJob job);
    std::vector<IdentifyResult> TakeResults();
    // Drops the jobs not begun and ends the workers once the jobs in hand return (whoever stops should end
    // those jobs' waits on their devices first). Results not taken are dropped.
    void Stop();

private:
    void Run();
    // The first job whose time has come, or end() (m_mutex held).
    std::deque<IdentifyJob>::iterator FirstDue(IdentifyJob::Clock::time_point now);

    Query m_query;
    Ready m_ready;
    std::mutex m_mutex;  // the fields below
    std::condition_variable m_wake;
    std::deque<IdentifyJob> m_jobs;
    std::vector<IdentifyResult> m_results;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};

}  // namespace Ondel::USB
