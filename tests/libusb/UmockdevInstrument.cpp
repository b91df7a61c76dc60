/*
 * Keeps a simulated instrument and a umockdev testbed in step, so that libusb sees the instrument
 * come and go like a real USB device. Calls from the model arrive with mutex_ held; they drive the
 * current usbfs node and queue bus changes. The thread in Run fires the model's timers, expires
 * parked reaps and applies the queued changes to the testbed with the lock released. Only then
 * does it update visibleNode_, which DevNode and WaitForBus go by. A node outlives its stay on the
 * bus, and the destructor detaches them all.
 */
#include "tests/libusb/UmockdevInstrument.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "sim/InstrumentDescriptors.h"

namespace test {

namespace {

// Must stay the path that Instrument() gives in its "P:" line, with /sys in front, or removals
// would miss the device.
constexpr const char* kDeviceSysPath = "/sys/devices/usb1/1-1";
constexpr auto kIdleWake = std::chrono::milliseconds(100);

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    // Two hex digits and the terminating null.
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

void AddFromString(UMockdevTestbed* testbed, const std::string& description)
{
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, description.c_str(), &error)) {
        // The message is copied before the GError that owns it is freed.
        const std::string message = error ? error->message : "unknown";
        if (error)
            g_error_free(error);
        throw std::runtime_error("umockdev: " + message);
    }
}

// The root hub of bus 1, so that libusb finds a bus with a parent for the instrument.
std::string RootHub()
{
    const std::vector<std::uint8_t> descriptors{18,   1,    0x00, 0x02, 9,    0, 1, 64,   0x6b,
                                                0x1d, 0x02, 0x00, 0x00, 0x06, 3, 2, 1,    1,  // device
                                                9,    2,    25,   0,    1,    1, 0, 0xe0, 0,  // configuration
                                                9,    4,    0,    0,    1,    9, 0, 0,    0,  // hub interface
                                                7,    5,    0x81, 3,    4,    0, 12};  // status endpoint
    // The doubled backslash leaves an escaped newline in the description, so that each attribute
    // value ends in a newline, as sysfs values do.
    return "P: /devices/usb1\n"
           "N: bus/usb/001/001\n"
           "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: DEVNAME=/dev/bus/usb/001/001\n"
           "E: BUSNUM=001\nE: DEVNUM=001\n"
           "A: busnum=1\\n\nA: devnum=1\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n"
           "H: descriptors=" +
           Hex(descriptors) + "\n";
}

std::string Instrument(int devnum, sim::UsbSpeed speed)
{
    std::vector<std::uint8_t> descriptors = sim::DeviceDescriptor();
    const std::vector<std::uint8_t> config = sim::ConfigurationDescriptor(speed);
    // The configuration follows the device descriptor directly, the layout of the kernel's own
    // descriptors file.
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    char number[8];
    // Node names and DEVNUM use three digits, the devnum attribute plain ones: device 2 gives
    // "002" and "2".
    std::snprintf(number, sizeof number, "%03d", devnum);
    return std::string("P: /devices/usb1/1-1\n") + "N: bus/usb/001/" + number + "\n" +
           "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n" + "E: DEVNAME=/dev/bus/usb/001/" +
           number + "\nE: BUSNUM=001\nE: DEVNUM=" + number + "\n" +
           "A: busnum=1\\n\nA: devnum=" + std::to_string(devnum) +
           "\\n\nA: speed=" + (speed == sim::UsbSpeed::High ? "480" : "12") +
           "\\n\nA: bConfigurationValue=1\\n\n" + "H: descriptors=" + Hex(descriptors) + "\n";
}

}  // namespace

CUmockdevInstrument::CUmockdevInstrument(const sim::InstrumentConfig& config, bool boundDriver)
    : testbed_(umockdev_testbed_new()), boundDriver_(boundDriver)
{
    if (!umockdev_in_mock_environment())
        throw std::runtime_error("not running under umockdev-wrapper");
    AddFromString(testbed_, RootHub());
    instrument_ = std::make_unique<sim::CInstrument>(config, static_cast<sim::IScheduler&>(*this));
    instrument_->SetListener(this);
    // Started once the model and its listener are in place, as the thread uses both. Plug then
    // only queues the arrival, so the constructor can return before the testbed shows the device;
    // callers use WaitForBus.
    thread_ = std::thread([this] { Run(); });
    Plug();
}

CUmockdevInstrument::~CUmockdevInstrument()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // After the join no timer fires and no testbed change is under way, so the model can be taken
    // down.
    thread_.join();
    {
        std::lock_guard lock(mutex_);
        instrument_->SetListener(nullptr);
        instrument_.reset();
        for (auto& node : nodes_)
            node->ExpireParkedReap();
    }
    // Done without the lock, which umockdev's ioctl thread also takes. The nodes own the attached
    // handlers and so are destroyed only after this.
    for (auto& node : nodes_)
        umockdev_testbed_detach_ioctl(testbed_, node->DevNode().c_str(), nullptr);
    nodes_.clear();
    g_object_unref(testbed_);
}

void CUmockdevInstrument::Plug()
{
    std::lock_guard lock(mutex_);
    instrument_->Plug();
}

void CUmockdevInstrument::Unplug()
{
    std::lock_guard lock(mutex_);
    instrument_->Unplug();
}

void CUmockdevInstrument::WithInstrument(const std::function<void(sim::CInstrument&)>& fn)
{
    std::lock_guard lock(mutex_);
    fn(*instrument_);
}

std::string CUmockdevInstrument::DevNode()
{
    std::lock_guard lock(mutex_);
    return visibleNode_;
}

bool CUmockdevInstrument::WaitForBus(bool onBus, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // Waiting for "on" ends when the name is no longer empty, waiting for "off" when it is. This
    // follows the testbed and not the model, which changes earlier.
    return wake_.wait_for(lock, limit, [&] { return visibleNode_.empty() != onBus; });
}

UsbfsCounters CUmockdevInstrument::Counters()
{
    std::lock_guard lock(mutex_);
    // The last node still answers after an unplug; before the first one is made, the counters are
    // all zero.
    return nodes_.empty() ? UsbfsCounters{} : nodes_.back()->Counters();
}

sim::Duration CUmockdevInstrument::Now() const
{
    return std::chrono::duration_cast<sim::Duration>(std::chrono::steady_clock::now() - epoch_);
}

sim::IScheduler::TaskId CUmockdevInstrument::After(sim::Duration delay, Task task)
{
    const TaskId id = nextTask_++;
    // Keyed by due time and then id, so tasks due at the same moment run in the order they were
    // scheduled. A negative delay counts as none.
    timers_.emplace(std::make_pair(Now() + std::max(delay, sim::Duration{0}), id), std::move(task));
    // The new timer may be due before the moment the thread sleeps until.
    wake_.notify_all();
    return id;
}

void CUmockdevInstrument::Cancel(TaskId id)
{
    // The id is only the second part of the key, hence the search through all timers. An id that
    // has already run matches nothing.
    std::erase_if(timers_, [id](const auto& timer) { return timer.first.second == id; });
}

void CUmockdevInstrument::OnBusChanged(sim::CInstrument& instrument, bool onBus)
{
    if (onBus) {
        nodes_.push_back(
            std::make_unique<CUsbfsNode>(mutex_, wake_, instrument, nextDevnum_++, boundDriver_));
        current_ = nodes_.back().get();
    } else if (current_) {
        // The node is cut off at once, while the testbed still shows the device until the thread
        // gets to the queued change.
        current_->Disconnect();
    }
    // Has to come before current_ is cleared, since the change carries that node's device number.
    if (current_)
        changes_.push_back({onBus, current_->DevNum()});
    if (!onBus)
        current_ = nullptr;
    wake_.notify_all();
}

void CUmockdevInstrument::OnBulkInReady(sim::CInstrument&)
{
    if (current_)
        current_->Pump();
}

void CUmockdevInstrument::OnInterruptReady(sim::CInstrument&)
{
    if (current_)
        current_->Pump();
}

void CUmockdevInstrument::Run()
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        while (!timers_.empty() && timers_.begin()->first.first <= Now()) {
            // Taken out of the map before it runs, because the task may itself call After or
            // Cancel.
            auto timer = timers_.extract(timers_.begin());
            timer.mapped()();
        }
        auto wakeAt = std::chrono::steady_clock::now() + kIdleWake;
        for (auto& node : nodes_) {
            if (!node->HasParkedReap())
                continue;
            // A parked reap past its deadline is ended now; a later deadline shortens the sleep
            // instead.
            if (node->ParkedDeadline() <= std::chrono::steady_clock::now())
                node->ExpireParkedReap();
            else
                wakeAt = std::min(wakeAt, node->ParkedDeadline());
        }
        if (!changes_.empty()) {
            std::vector<BusChange> changes;
            changes.swap(changes_);
            // AddToTestbed locks mutex_ itself, and the mutex is not recursive, so holding it here
            // would deadlock.
            lock.unlock();
            for (const BusChange& change : changes) {
                CUsbfsNode* node = nullptr;
                for (auto& n :
                     nodes_)  // nodes are only added under the lock and never removed before the end
                    if (n->DevNum() == change.devnum)
                        node = n.get();
                if (change.onBus)
                    AddToTestbed(*node);
                else
                    RemoveFromTestbed(*node);
            }
            lock.lock();
            // Only the last change of the batch decides what is visible: off for device 2 followed
            // by on for device 3 leaves the node of 3.
            const BusChange& last = changes.back();
            visibleNode_.clear();
            if (last.onBus)
                for (auto& n : nodes_)
                    if (n->DevNum() == last.devnum)
                        visibleNode_ = n->DevNode();
            wake_.notify_all();
            // Time has passed without the lock, so timers and new changes are looked at again
            // before any sleep.
            continue;
        }
        if (!timers_.empty())
            wakeAt = std::min(wakeAt, epoch_ + timers_.begin()->first.first);
        wake_.wait_until(lock, wakeAt);
    }
}

void CUmockdevInstrument::AddToTestbed(CUsbfsNode& node)
{
    GError* error = nullptr;
    // The handler is attached before the device appears, since libusb may open the node as soon as
    // it hears of the arrival.
    if (!umockdev_testbed_attach_ioctl(testbed_, node.DevNode().c_str(), node.Handler(), &error)) {
        if (error)
            g_error_free(error);
        return;
    }
    sim::UsbSpeed speed;
    {
        std::lock_guard lock(mutex_);
        speed = instrument_->Speed();
    }
    AddFromString(testbed_, Instrument(node.DevNum(), speed));
}

void CUmockdevInstrument::RemoveFromTestbed(CUsbfsNode&)
{
    // The event goes out while the device still exists in the testbed, as umockdev needs it there
    // to announce it. The ioctl handler stays attached, so handles still open keep reaching the
    // disconnected node.
    umockdev_testbed_uevent(testbed_, kDeviceSysPath, "remove");
    umockdev_testbed_remove_device(testbed_, kDeviceSysPath);
}

}  // namespace test
