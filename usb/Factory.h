#pragma once
// The USB device factory: owns the manager, turns its reports into events along its handler chain, and
// makes the stream of each port.
#include <cstdint>
#include <memory>
#include <string>

#include "usb/DeviceFilter.h"
#include "usb/EventHandlerEx.h"
#include "usb/FactoryCallback.h"

namespace Ondel::USB {

class CStreamDuplex;
class CUSBMan;

class CFactory : public CEventHandlerEx, public IFactoryCallback
{
public:
    // Instruments attached at once that the tool handles: a slot each. A USB host controller takes at most
    // 127 devices, hubs included; a rack of instruments on a few hubs stays well below.
    static constexpr std::int32_t kSlotCount = 64;

    CFactory(wxEvtHandler* owner, int id);
    ~CFactory() override;

    // A stream on a present, matching, free device; else (not passive) one that waits for such a device;
    // else none.
    CStreamDuplex* CreateStream(const DeviceFilter& filter, wxEvtHandler* port, int id, bool passive);
    // The device in that slot is no longer offered by CreateStream.
    void ExcludeDevice(std::uint8_t slot);

    void OnDeviceAdded(std::uint8_t slot) override;
    void OnDeviceRemoved(std::uint8_t slot) override;
    // Posted as a manager error whose text names the device and says what to do.
    void OnDeviceUnusable(std::uint8_t slot) override;
    void OnManagerError(const UsbResult& result) override;

    CUSBMan* GetManager() const { return m_manager.get(); }
    // The factory of the process, or null.
    static CFactory* Current();
    // The one line that tells the user of a device that does not answer.
    static std::string UnusableText(const std::string& product);

private:
    // The factory's events wait in its own queue and go along the chain as it is when they are taken: a
    // handler of the chain that goes meanwhile takes none of them with it. Any thread.
    void Queue(wxEvent& event);
    void Forward(wxEvent& event);

    std::unique_ptr<CUSBMan> m_manager;
    const wxEvent* m_forwarding = nullptr;  // the event on its way along the chain (GUI thread)
};

}  // namespace Ondel::USB
