#pragma once
// The simulated instrument on an emulated USB bus: a umockdev testbed with a root hub, and the instrument
// model behind a usbfs node of its own for each stay on the bus (a re-plug or a reboot gives the next device
// number, as a real host does). libusb in this process sees it as a real device; the test binary must run
// under umockdev-wrapper (LD_PRELOAD of umockdev's preload library).
//
// A thread of this object runs the instrument's timers and changes the testbed; the model runs under one
// lock, taken by that thread, by umockdev's ioctl thread and by WithInstrument.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <umockdev.h>

#include "sim/Instrument.h"
#include "tests/libusb/UsbfsNode.h"

namespace test {

class CUmockdevInstrument : private sim::IScheduler, private sim::IInstrumentListener
{
public:
    // Builds the testbed (before any libusb context is made, or libusb sees nothing) and plugs the
    // instrument in. `boundDriver`: each node starts with a kernel driver bound to the interface.
    explicit CUmockdevInstrument(const sim::InstrumentConfig& config, bool boundDriver = false);
    ~CUmockdevInstrument() override;
    CUmockdevInstrument(const CUmockdevInstrument&) = delete;
    CUmockdevInstrument& operator=(const CUmockdevInstrument&) = delete;

    void Plug();
    void Unplug();
    // Runs fn on the model under the lock.
    void WithInstrument(const std::function<void(sim::CInstrument&)>& fn);

    // The device node while the instrument is on the bus ("/dev/bus/usb/001/002"), else empty.
    std::string DevNode();
    // Waits until the testbed shows the instrument on (or off) the bus; false after `limit`.
    bool WaitForBus(bool onBus, std::chrono::milliseconds limit);
    // The counters of the current (or last) node.
    UsbfsCounters Counters();

private:
    struct BusChange
    {
        bool onBus;
        int devnum;
    };

    // IScheduler, with the lock held.
    sim::Duration Now() const override;
    TaskId After(sim::Duration delay, Task task) override;
    void Cancel(TaskId id) override;
    // IInstrumentListener, with the lock held.
    void OnBusChanged(sim::CInstrument& instrument, bool onBus) override;
    void OnBulkInReady(sim::CInstrument& instrument) override;
    void OnInterruptReady(sim::CInstrument& instrument) override;

    void Run();
    void AddToTestbed(CUsbfsNode& node);
    void RemoveFromTestbed(CUsbfsNode& node);

    UMockdevTestbed* m_testbed;
    const bool m_boundDriver;
    const std::chrono::steady_clock::time_point m_epoch = std::chrono::steady_clock::now();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    TaskId m_nextTask = 1;
    std::map<std::pair<sim::Duration, TaskId>, Task> m_timers;
    std::vector<BusChange> m_changes;                  // waiting for the thread to change the testbed
    std::vector<std::unique_ptr<CUsbfsNode>> m_nodes;  // every node made; kept until the end
    CUsbfsNode* m_current = nullptr;                   // the node of the instrument's current stay on the bus
    std::string m_visibleNode;                         // the node the testbed shows, empty when none
    int m_nextDevnum = 2;                              // 1 is the root hub
    std::unique_ptr<sim::CInstrument> m_instrument;
    std::thread m_thread;
};

}  // namespace test
