/*
 * Turns a transport's arrivals and removals into entries of the device registry, and opens of
 * those entries into device files. The listed paths are kept so that a removal touches only what
 * was listed and Stop can withdraw the rest. The lock covers that set and the started flag, never
 * a call to the transport or the registry.
 */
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
        : transport_(transport), path_(std::move(path)), held_(std::make_shared<std::atomic<bool>>(false))
    {
    }

    int Open(std::unique_ptr<CDeviceFile>& file) override
    {
        // The exchange sets the flag and gets its old value in one step, so of two opens at once
        // just one goes on to the transport.
        if (held_->exchange(true))
            return EACCES;
        std::unique_ptr<IUsbDevice> device;
        const int error = transport_.Open(path_, device);
        if (error != 0) {
            vlog::Warn("USB: opening {} failed: {}", path_, SystemErrorText(static_cast<unsigned>(error)));
            held_->store(false);
            // The layers above read EACCES as "held by another program", as the driver's own exclusive
            // open reports it; a user without access to the device node becomes EPERM.
            return error == EBUSY ? EACCES : error == EACCES ? EPERM : error;
        }
        vlog::Debug("USB: {} opened", path_);
        file = std::make_unique<CUsbDeviceFile>(std::move(device), held_);
        return 0;
    }

private:
    IUsbTransport& transport_;
    std::string path_;
    // Shared with the open file, which clears it on closing, so the flag stays valid even if this
    // node goes first.
    std::shared_ptr<std::atomic<bool>> held_;
};

}  // namespace

CUsbDriver::CUsbDriver(IUsbTransport& transport) : transport_(transport) {}

CUsbDriver::~CUsbDriver()
{
    Stop();
}

void CUsbDriver::Start()
{
    {
        std::lock_guard lock(mutex_);
        if (started_)
            return;
        started_ = true;
    }
    // Called without the lock: an arrival reported during the start takes mutex_ in
    // OnUsbDeviceArrived and would deadlock.
    transport_.Start(*this);
}

void CUsbDriver::Stop()
{
    {
        std::lock_guard lock(mutex_);
        if (!started_)
            return;
        started_ = false;
    }
    // Also outside the lock, as a transport may wait here for a running callback that needs
    // mutex_. It comes before the swap so that later arrivals do not list new paths.
    transport_.Stop();
    std::set<std::string> listed;
    {
        std::lock_guard lock(mutex_);
        listed.swap(listed_);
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
        std::lock_guard lock(mutex_);
        listed_.insert(device.path);
    }
    CDeviceRegistry::Instance().Add(device.path, interfaceClass,
                                    std::make_shared<CUsbDeviceNode>(transport_, device.path),
                                    device.location);
}

void CUsbDriver::OnUsbDeviceRemoved(const std::string& path)
{
    {
        std::lock_guard lock(mutex_);
        // Nothing to withdraw: the device had no interface class, or Stop has already taken its
        // path.
        if (listed_.erase(path) == 0)
            return;
    }
    vlog::Info("USB: {} left", path);
    CDeviceRegistry::Instance().Remove(path);
}

}  // namespace platform::usb
