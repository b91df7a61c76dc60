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
    : m_testbed(umockdev_testbed_new()), m_boundDriver(boundDriver)
{
    if (!umockdev_in_mock_environment())
        throw std::runtime_error("not running under umockdev-wrapper");
    AddFromString(m_testbed, RootHub());
    m_instrument = std::make_unique<sim::CInstrument>(config, static_cast<sim::IScheduler&>(*this));
    m_instrument->SetListener(this);
    m_thread = std::thread([this] { Run(); });
    Plug();
}

CUmockdevInstrument::~CUmockdevInstrument()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    {
        std::lock_guard lock(m_mutex);
        m_instrument->SetListener(nullptr);
        m_instrument.reset();
        for (auto& node : m_nodes)
            node->ExpireParkedReap();
    }
    for (auto& node : m_nodes)
        umockdev_testbed_detach_ioctl(m_testbed, node->DevNode().c_str(), nullptr);
    m_nodes.clear();
    g_object_unref(m_testbed);
}

void CUmockdevInstrument::Plug()
{
    std::lock_guard lock(m_mutex);
    m_instrument->Plug();
}

void CUmockdevInstrument::Unplug()
{
    std::lock_guard lock(m_mutex);
    m_instrument->Unplug();
}

void CUmockdevInstrument::WithInstrument(const std::function<void(sim::CInstrument&)>& fn)
{
    std::lock_guard lock(m_mutex);
    fn(*m_instrument);
}

std::string CUmockdevInstrument::DevNode()
{
    std::lock_guard lock(m_mutex);
    return m_visibleNode;
}

bool CUmockdevInstrument::WaitForBus(bool onBus, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    return m_wake.wait_for(lock, limit, [&] { return m_visibleNode.empty() != onBus; });
}

UsbfsCounters CUmockdevInstrument::Counters()
{
    std::lock_guard lock(m_mutex);
    return m_nodes.empty() ? UsbfsCounters{} : m_nodes.back()->Counters();
}

sim::Duration CUmockdevInstrument::Now() const
{
    return std::chrono::duration_cast<sim::Duration>(std::chrono::steady_clock::now() - m_epoch);
}

sim::IScheduler::TaskId CUmockdevInstrument::After(sim::Duration delay, Task task)
{
    const TaskId id = m_nextTask++;
    m_timers.emplace(std::make_pair(Now() + std::max(delay, sim::Duration{0}), id), std::move(task));
    m_wake.notify_all();
    return id;
}

void CUmockdevInstrument::Cancel(TaskId id)
{
    std::erase_if(m_timers, [id](const auto& timer) { return timer.first.second == id; });
}

void CUmockdevInstrument::OnBusChanged(sim::CInstrument& instrument, bool onBus)
{
    if (onBus) {
        m_nodes.push_back(
            std::make_unique<CUsbfsNode>(m_mutex, m_wake, instrument, m_nextDevnum++, m_boundDriver));
        m_current = m_nodes.back().get();
    } else if (m_current) {
        m_current->Disconnect();
    }
    if (m_current)
        m_changes.push_back({onBus, m_current->DevNum()});
    if (!onBus)
        m_current = nullptr;
    m_wake.notify_all();
}

void CUmockdevInstrument::OnBulkInReady(sim::CInstrument&)
{
    if (m_current)
        m_current->Pump();
}

void CUmockdevInstrument::OnInterruptReady(sim::CInstrument&)
{
    if (m_current)
        m_current->Pump();
}

void CUmockdevInstrument::Run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        while (!m_timers.empty() && m_timers.begin()->first.first <= Now()) {
            auto timer = m_timers.extract(m_timers.begin());
            timer.mapped()();
        }
        auto wakeAt = std::chrono::steady_clock::now() + kIdleWake;
        for (auto& node : m_nodes) {
            if (!node->HasParkedReap())
                continue;
            if (node->ParkedDeadline() <= std::chrono::steady_clock::now())
                node->ExpireParkedReap();
            else
                wakeAt = std::min(wakeAt, node->ParkedDeadline());
        }
        if (!m_changes.empty()) {
            std::vector<BusChange> changes;
            changes.swap(m_changes);
            lock.unlock();
            for (const BusChange& change : changes) {
                CUsbfsNode* node = nullptr;
                for (auto& n :
                     m_nodes)  // nodes are only added under the lock and never removed before the end
                    if (n->DevNum() == change.devnum)
                        node = n.get();
                if (change.onBus)
                    AddToTestbed(*node);
                else
                    RemoveFromTestbed(*node);
            }
            lock.lock();
            const BusChange& last = changes.back();
            m_visibleNode.clear();
            if (last.onBus)
                for (auto& n : m_nodes)
                    if (n->DevNum() == last.devnum)
                        m_visibleNode = n->DevNode();
            m_wake.notify_all();
            continue;
        }
        if (!m_timers.empty())
            wakeAt = std::min(wakeAt, m_epoch + m_timers.begin()->first.first);
        m_wake.wait_until(lock, wakeAt);
    }
}

void CUmockdevInstrument::AddToTestbed(CUsbfsNode& node)
{
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_testbed, node.DevNode().c_str(), node.Handler(), &error)) {
        if (error)
            g_error_free(error);
        return;
    }
    sim::UsbSpeed speed;
    {
        std::lock_guard lock(m_mutex);
        speed = m_instrument->Speed();
    }
    AddFromString(m_testbed, Instrument(node.DevNum(), speed));
}

void CUmockdevInstrument::RemoveFromTestbed(CUsbfsNode&)
{
    umockdev_testbed_uevent(m_testbed, kDeviceSysPath, "remove");
    umockdev_testbed_remove_device(m_testbed, kDeviceSysPath);
}

}  // namespace test
