#include "platform/usb/UsbDriver.h"

#include <atomic>
#include <cerrno>

#include "log/Log.h"
#include "platform/DeviceRegistry.h"
#include "platform/SystemError.h"
#include "platform/usb/InterfaceClasses.h"
#include "platform/usb/UsbDeviceFile.h"

namespace platform::usb {

namespace {

// One listed device interface; opens are exclusive within the process, and the transport refuses a device
// that another program holds.
class CUsbDeviceNode : public IDeviceNode
{
public:
    CUsbDeviceNode(IUsbTransport& transport, std::string path)
        : m_transport(transport), m_path(std::move(path)), m_held(std::make_shared<std::atomic<bool>>(false))
    {
    }

    int Open(std::unique_ptr<CDeviceFile>& file) override
    {
        if (m_held->exchange(true))
            return EACCES;
        std::unique_ptr<IUsbDevice> device;
        const int error = m_transport.Open(m_path, device);
        if (error != 0) {
            vlog::Warn("USB: opening {} failed: {}", m_path, SystemErrorText(static_cast<unsigned>(error)));
            m_held->store(false);
            // The layers above read EACCES as "held by another program", as the driver's own exclusive
            // open reports it; a user without access to the device node becomes EPERM.
            return error == EBUSY ? EACCES : error == EACCES ? EPERM : error;
        }
        vlog::Debug("USB: {} opened", m_path);
        file = std::make_unique<CUsbDeviceFile>(std::move(device), m_held);
        return 0;
    }

private:
    IUsbTransport& m_transport;
    std::string m_path;
    std::shared_ptr<std::atomic<bool>> m_held;
};

}  // namespace

CUsbDriver::CUsbDriver(IUsbTransport& transport) : m_transport(transport) {}

CUsbDriver::~CUsbDriver()
{
    Stop();
}

void CUsbDriver::Start()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
    }
    m_transport.Start(*this);
}

void CUsbDriver::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_started)
            return;
        m_started = false;
    }
    m_transport.Stop();
    std::set<std::string> listed;
    {
        std::lock_guard lock(m_mutex);
        listed.swap(m_listed);
    }
    for (const std::string& path : listed)
        CDeviceRegistry::Instance().Remove(path);
}

void CUsbDriver::OnUsbDeviceArrived(const UsbDeviceInfo& device)
{
    const std::string interfaceClass = InterfaceClassOf(device);
    vlog::Info("USB: {} arrived, {:04x}:{:04x}, {}", device.path, device.vendorId, device.productId,
               interfaceClass.empty() ? "not ours" : interfaceClass);
    if (interfaceClass.empty())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_listed.insert(device.path);
    }
    CDeviceRegistry::Instance().Add(device.path, interfaceClass,
                                    std::make_shared<CUsbDeviceNode>(m_transport, device.path),
                                    device.location);
}

void CUsbDriver::OnUsbDeviceRemoved(const std::string& path)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_listed.erase(path) == 0)
            return;
    }
    vlog::Info("USB: {} left", path);
    CDeviceRegistry::Instance().Remove(path);
}

}  // namespace platform::usb
