#pragma once
// Real USB devices through libusb-1.0: the maker's devices (by vendor id) are reported as they come and
// go, from libusb's hot-plug callbacks on the context's event thread, or, where libusb has no hot-plug
// support, by comparing the device list every half second. Paths are the usbfs device nodes
// ("/dev/bus/usb/001/007"); the kernel numbers a device anew on every arrival, so a re-plug or a reboot of
// the instrument gives a new path.
//
// Opening fails with EACCES when the device node may not be opened (no udev rule grants this user access)
// and with EBUSY when another program has claimed the interface.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <libusb.h>

#include "platform/usb/InterfaceClasses.h"
#include "platform/usb/UsbTransport.h"

namespace platform::usb {

class CLibUsbContext;

class CLibUsbTransport : public IUsbTransport
{
public:
    // `useHotplug` false compares device lists even where libusb has hot-plug support (tests).
    explicit CLibUsbTransport(std::uint16_t vendorId = kMakerVendorId, bool useHotplug = true);
    ~CLibUsbTransport() override;  // stops; open devices keep the libusb context until they close
    CLibUsbTransport(const CLibUsbTransport&) = delete;
    CLibUsbTransport& operator=(const CLibUsbTransport&) = delete;

    // 0 when libusb could be initialised; otherwise no device is ever reported and Open gives ENODEV.
    int InitError() const { return m_initError; }
    bool HasHotplug() const { return m_hotplug; }

    void Start(IUsbTransportListener& listener) override;
    void Stop() override;
    void Rescan() override;  // compares the device list now where there is no hot-plug; else nothing
    int Open(const std::string& path, std::unique_ptr<IUsbDevice>& device) override;

    static std::string PathOf(std::uint8_t bus, std::uint8_t address);

private:
    static int LIBUSB_CALL OnHotplug(libusb_context* context, libusb_device* device,
                                     libusb_hotplug_event event, void* self);
    // With m_listenerMutex held and a listener set:
    void Arrived(libusb_device* device);
    void Left(libusb_device* device);
    void Poll();
    void RunPoller();
    void ForgetAll();

    const std::uint16_t m_vendorId;
    int m_initError = 0;
    bool m_hotplug = false;
    std::shared_ptr<CLibUsbContext> m_context;

    // Held while the listener is called, so Stop returns only after the last call has ended. Taken
    // before m_devicesMutex where both are needed.
    std::mutex m_listenerMutex;
    IUsbTransportListener* m_listener = nullptr;
    bool m_registered = false;
    libusb_hotplug_callback_handle m_hotplugHandle = 0;

    std::mutex m_devicesMutex;
    std::map<std::string, libusb_device*> m_devices;  // present devices by path, each referenced
    // Present devices that another driver serves (Windows), each referenced: not listed, not tried again.
    std::set<libusb_device*> m_leftToOthers;

    std::mutex m_pollerMutex;
    std::condition_variable m_pollerWake;
    bool m_stopPoller = false;
    std::thread m_poller;
};

}  // namespace platform::usb
