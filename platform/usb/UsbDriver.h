#pragma once
// The USB driver: serves the USB devices that a transport reaches as device interfaces of the process
// (CDeviceRegistry). Each device the transport reports is listed under the interface class that
// InterfaceClassOf gives it (devices without one are ignored) and taken off the list when it goes; opening
// its path opens the device exclusively through the transport and gives a CUsbDeviceFile.
#include <mutex>
#include <set>
#include <string>

#include "platform/usb/UsbTransport.h"

namespace platform::usb {

class CUsbDriver : private IUsbTransportListener
{
public:
    explicit CUsbDriver(IUsbTransport& transport);
    ~CUsbDriver() override;  // stops
    CUsbDriver(const CUsbDriver&) = delete;
    CUsbDriver& operator=(const CUsbDriver&) = delete;

    void Start();
    // Stops the transport and withdraws every interface this driver listed.
    void Stop();

private:
    void OnUsbDeviceArrived(const UsbDeviceInfo& device) override;
    void OnUsbDeviceRemoved(const std::string& path) override;

    IUsbTransport& m_transport;
    std::mutex m_mutex;
    std::set<std::string> m_listed;
    bool m_started = false;
};

}  // namespace platform::usb
