#include "platform/usb/LibUsbTransport.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>

#include "log/Log.h"
#include "platform/usb/LibUsbContext.h"
#include "platform/usb/LibUsbDevice.h"

namespace platform::usb {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(500);

UsbDeviceInfo Describe(libusb_device* device, const libusb_device_descriptor& descriptor, std::string path)
{
    UsbDeviceInfo info;
    info.path = std::move(path);
    info.vendorId = descriptor.idVendor;
    info.productId = descriptor.idProduct;
    info.bcdDevice = descriptor.bcdDevice;
    info.deviceClass = descriptor.bDeviceClass;
    info.location = "usb:" + std::to_string(libusb_get_bus_number(device));
    std::uint8_t ports[7];
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    // A device on bus 1 behind port 2 and then port 4 becomes usb:1-2.4. With no ports, or an
    // error (negative depth), only usb:1 remains.
    for (int i = 0; i < depth; ++i)
        info.location += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    libusb_config_descriptor* config = nullptr;
    // An unconfigured device has no active configuration, so its first one is read instead. If
    // both fail, the device is still reported, with no interface classes.
    if (libusb_get_active_config_descriptor(device, &config) != 0 &&
        libusb_get_config_descriptor(device, 0, &config) != 0)
        return info;
    for (int i = 0; i < config->bNumInterfaces; ++i)
        if (config->interface[i].num_altsetting > 0)
            info.interfaceClasses.push_back(config->interface[i].altsetting[0].bInterfaceClass);
    libusb_free_config_descriptor(config);
    return info;
}

std::string PathOfDevice(libusb_device* device)
{
    return CLibUsbTransport::PathOf(libusb_get_bus_number(device), libusb_get_device_address(device));
}

}  // namespace

CLibUsbTransport::CLibUsbTransport(std::uint16_t vendorId, bool useHotplug) : m_vendorId(vendorId)
{
    m_context = CLibUsbContext::Create(m_initError);
    m_hotplug = useHotplug && m_context && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
}

CLibUsbTransport::~CLibUsbTransport()
{
    Stop();
}

std::string CLibUsbTransport::PathOf(std::uint8_t bus, std::uint8_t address)
{
    // Both numbers are at most 255, so the path has 20 characters and fits. Bus 1, address 5 gives
    // /dev/bus/usb/001/005.
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", bus, address);
    return path;
}

void CLibUsbTransport::Start(IUsbTransportListener& listener)
{
    if (!m_context || m_registered || m_poller.joinable())
        return;
    {
        std::lock_guard lock(m_listenerMutex);
        m_listener = &listener;
    }
    // With ENUMERATE the devices present are reported from inside the registration, on this thread.
    if (m_hotplug)
        m_registered = libusb_hotplug_register_callback(
                           m_context->Get(),
                           static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                             LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                           LIBUSB_HOTPLUG_ENUMERATE, m_vendorId, LIBUSB_HOTPLUG_MATCH_ANY,
                           LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug, this, &m_hotplugHandle) == LIBUSB_SUCCESS;
    if (m_registered)
        return;
    Poll();
    {
        std::lock_guard lock(m_pollerMutex);
        m_stopPoller = false;
    }
    m_poller = std::thread([this] { RunPoller(); });
}

void CLibUsbTransport::Stop()
{
    if (m_registered) {
        // A callback already running may still end after this; it finds no listener once we hold the lock.
        libusb_hotplug_deregister_callback(m_context->Get(), m_hotplugHandle);
        m_registered = false;
    }
    if (m_poller.joinable()) {
        {
            std::lock_guard lock(m_pollerMutex);
            m_stopPoller = true;
        }
        m_pollerWake.notify_all();
        m_poller.join();
    }
    std::lock_guard lock(m_listenerMutex);
    m_listener = nullptr;
    ForgetAll();
}

void CLibUsbTransport::Rescan()
{
    if (!m_registered)
        Poll();
}

int CLibUsbTransport::Open(const std::string& path, std::unique_ptr<IUsbDevice>& device)
{
    libusb_device* found = nullptr;
    {
        std::lock_guard lock(m_devicesMutex);
        const auto it = m_devices.find(path);
        if (it != m_devices.end())
            found = libusb_ref_device(it->second);
    }
    if (!found)
        return ENODEV;
    const int error = CLibUsbDevice::Open(m_context, found, device);
    libusb_unref_device(found);
    return error;
}

int LIBUSB_CALL CLibUsbTransport::OnHotplug(libusb_context*, libusb_device* device,
                                            libusb_hotplug_event event, void* self)
{
    auto& transport = *static_cast<CLibUsbTransport*>(self);
    std::lock_guard lock(transport.m_listenerMutex);
    if (!transport.m_listener)
        return 0;
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
        transport.Arrived(device);
    else if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)
        transport.Left(device);
    return 0;  // stay registered
}

#ifdef _WIN32
namespace {

// On Windows libusb lists every USB device whatever driver serves it, but drives only those bound to WinUSB
// (an open of any other is refused as not supported). A device that the maker's driver serves is listed
// through that driver's interfaces: listed here too, it would be the same instrument twice, the copy in a
// slot that can never be opened. So libusb lists only the devices it can drive; the driver's path wins.
bool DrivenByLibUsb(libusb_device* device, const std::string& path)
{
    libusb_device_handle* handle = nullptr;
    const int error = libusb_open(device, &handle);
    if (error == 0)
        libusb_close(handle);
    if (error != LIBUSB_ERROR_NOT_SUPPORTED)
        return true;  // WinUSB's (held by another program, perhaps)
    vlog::Info("libusb: {} is served by another driver than WinUSB; not listed through libusb", path);
    return false;
}

}  // namespace
#endif

void CLibUsbTransport::Arrived(libusb_device* device)
{
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) != 0 || descriptor.idVendor != m_vendorId)
        return;
    std::string path = PathOfDevice(device);
    {
        std::lock_guard lock(m_devicesMutex);
        if (m_devices.contains(path) || m_leftToOthers.contains(device))
            return;  // reported already (enumeration and an arrival event can meet)
    }
#ifdef _WIN32
    if (!DrivenByLibUsb(device, path)) {
        std::lock_guard lock(m_devicesMutex);
        m_leftToOthers.insert(libusb_ref_device(device));
        return;
    }
#endif
    {
        std::lock_guard lock(m_devicesMutex);
        if (!m_devices.emplace(path, device).second)
            return;
        libusb_ref_device(device);
    }
    m_listener->OnUsbDeviceArrived(Describe(device, descriptor, std::move(path)));
}

void CLibUsbTransport::Left(libusb_device* device)
{
    std::string path;
    {
        std::lock_guard lock(m_devicesMutex);
        for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
            if (it->second == device) {
                path = it->first;
                libusb_unref_device(it->second);
                m_devices.erase(it);
                break;
            }
        }
    }
    if (!path.empty())
        m_listener->OnUsbDeviceRemoved(path);
}

void CLibUsbTransport::Poll()
{
    std::lock_guard lock(m_listenerMutex);
    if (!m_listener || !m_context)
        return;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_context->Get(), &list);
    if (count < 0)
        return;
    std::set<libusb_device*> present(list, list + count);
    std::set<libusb_device*> gone;
    {
        std::lock_guard devicesLock(m_devicesMutex);
        for (const auto& [path, device] : m_devices)
            if (!present.contains(device))
                gone.insert(device);
        for (auto it = m_leftToOthers.begin(); it != m_leftToOthers.end();) {
            if (present.contains(*it)) {
                ++it;
                continue;
            }
            libusb_unref_device(*it);
            it = m_leftToOthers.erase(it);
        }
    }
    for (libusb_device* device : gone)
        Left(device);
    for (libusb_device* device : present)
        Arrived(device);
    libusb_free_device_list(list, 1);
}

void CLibUsbTransport::RunPoller()
{
    std::unique_lock lock(m_pollerMutex);
    while (!m_pollerWake.wait_for(lock, kPollInterval, [this] { return m_stopPoller; })) {
        lock.unlock();
        Poll();
        lock.lock();
    }
}

void CLibUsbTransport::ForgetAll()
{
    std::lock_guard lock(m_devicesMutex);
    for (auto& [path, device] : m_devices)
        libusb_unref_device(device);
    m_devices.clear();
    for (libusb_device* device : m_leftToOthers)
        libusb_unref_device(device);
    m_leftToOthers.clear();
}

}  // namespace platform::usb
