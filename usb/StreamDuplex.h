#pragma once
// The duplex stream through which one port reads and writes one device slot. Results of the worker threads
// arrive through IStreamCallback and go on to the port as events on the GUI thread. A stream that has no
// device takes the next arriving device that passes its filter.
#include <atomic>
#include <cstdint>

#include <wx/timer.h>

#include "usb/DeviceFilter.h"
#include "usb/EventHandlerEx.h"
#include "usb/StreamCallback.h"

namespace Ondel::USB {

class CDeviceDescription;
class CFactory;
class CUSBMan;

class CStreamDuplex : public CEventHandlerEx, public IStreamCallback
{
public:
    static constexpr std::uint8_t kNoSlot = 255;

    // On a listed slot: opens its device at once. After a re-plug it takes a device of the same product
    // type and interface kind, and, when `binding` names a serial number or a path, only that instrument.
    CStreamDuplex(CFactory* factory, std::uint8_t slotIndex, wxEvtHandler* port, int id,
                  const DeviceFilter* binding = nullptr);
    // On a filter: waits for a matching device.
    CStreamDuplex(CFactory* factory, const DeviceFilter& filter, wxEvtHandler* port, int id);
    ~CStreamDuplex() override;

    std::uint8_t GetSlotIndex() const { return m_slotIndex; }
    bool IsOpen() const;
    CDeviceDescription* GetDescription() const;
    const DeviceFilter& GetFilter() const { return m_filter; }

    std::uint32_t WriteSync(const std::uint8_t* data, std::uint32_t length);
    std::int32_t WriteAsync(const std::uint8_t* data, std::uint32_t length, void* context);

    void OnInterruptRead(const UsbResult& result, const std::uint8_t* data, std::uint32_t length) override;
    void OnBulkRead(const UsbResult& result, const std::uint8_t* data, std::uint32_t length) override;
    void OnBulkWrite(const UsbResult& result, std::uint32_t bytesWritten, void* context,
                     std::int32_t writeId) override;
    void OnError(const UsbResult& result) override;
    void OnDetach() override;
    void OnOpened(const UsbResult& result) override;
    void OnOpenWithdrawn() override;

private:
    void OnDeviceArrived(wxEvent& event);
    // Begins the open; OnOpened (GUI thread) tells how it ended.
    void Open(std::uint8_t slot, bool onArrival);
    void OpenFailed(const UsbResult& result);
    // The device is open: EVT_USB_STREAM_OPENED follows once it has settled, on a one-shot timer.
    void Settle();
    void OnSettled(wxTimerEvent& event);
    void Settled();
    void PostIo(wxEventType type, const UsbResult& result, const std::uint8_t* data, std::uint32_t length,
                void* context, std::int32_t writeId);
    void PostEvent(class CEvent& event);

    CFactory* m_factory;
    std::atomic<std::uint8_t> m_slotIndex;  // read by the worker threads when they post
    CUSBMan* m_manager;
    DeviceFilter m_filter;
    wxTimer m_settle{this};
    bool m_openedOnArrival = false;  // the open under way, or the last one, took an arriving device

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Ondel::USB
