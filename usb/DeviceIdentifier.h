#pragma once
// The identification of newly listed devices, on threads of their own so that the GUI thread never waits on
// a device. The scan hands each new device over as a job; a worker asks the device who it is and queues
// the filled description; the GUI thread is told that results are ready and takes them. Several workers ask
// several devices at once (a rack whose instruments come back from their reboots together); a worker only
// reports: it touches no slot and calls no stream.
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
    std::uint8_t slot = 0;
    std::uint64_t ticket = 0;  // tells a result apart from one of an earlier device in the same slot
    std::string path;
    std::string interfaceClass;
};

struct IdentifyResult
{
    IdentifyJob job;
    int outcome = 2;  // as QueryDeviceCapabilities returns it
    std::unique_ptr<CDeviceDescription> description;
};

class CDeviceIdentifier
{
public:
    // Runs on the worker: fills the description and gives the outcome.
    using Query = std::function<int(const IdentifyJob& job, CDeviceDescription& description)>;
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

    Query query_;
    Ready ready_;
    std::mutex mutex_;  // the fields below
    std::condition_variable wake_;
    std::deque<IdentifyJob> jobs_;
    std::vector<IdentifyResult> results_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace Ondel::USB
