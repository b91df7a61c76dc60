#include "usb/StreamDuplex.h"

#include "log/Log.h"
#include "usb/DeviceDescription.h"
#include "usb/Event.h"
#include "usb/Factory.h"
#include "usb/USBMan.h"
#include "usb/XUSBException.h"

namespace Ondel::USB {

wxBEGIN_EVENT_TABLE(CStreamDuplex, CEventHandlerEx)
    wx__DECLARE_EVT0(EVT_USB_DEVICE_ARRIVED, wxEventHandler(CStreamDuplex::OnDeviceArrived))
    EVT_TIMER(wxID_ANY, CStreamDuplex::OnSettled)
wxEND_EVENT_TABLE()

CStreamDuplex::CStreamDuplex(CFactory* factory, std::uint8_t slotIndex, wxEvtHandler* port, int id,
                             const DeviceFilter* binding)
    : CEventHandlerEx(id),
      m_factory(factory),
      m_slotIndex(slotIndex),
      m_manager(factory->GetManager()),
      m_filter(-1, 0)
{
    if (binding) {
        m_filter.serial = binding->serial;
        m_filter.path = binding->path;
    }
    SetTarget(port);
    Open(slotIndex, false);
    m_factory->Attach(this);
}

CStreamDuplex::CStreamDuplex(CFactory* factory, const DeviceFilter& filter, wxEvtHandler* port, int id)
    : CEventHandlerEx(id),
      m_factory(factory),
      m_slotIndex(kNoSlot),
      m_manager(factory->GetManager()),
      m_filter(filter)
{
    SetTarget(port);
    m_factory->Attach(this);
}

CStreamDuplex::~CStreamDuplex()
{
    m_factory->Detach(this);
    const std::uint8_t slot = m_slotIndex;
    if (slot == kNoSlot)
        return;
    // Only what this stream opened is closed: a stream whose open failed may name a slot that another
    // stream holds now.
    try {
        m_manager->ReleasePort(slot, this);
    } catch (const XUSBException&) {
        // The slot is closed all the same; nobody is left to tell.
    }
    // Whatever happened, no worker reports to this stream any more.
    m_manager->ForgetCallback(slot, this);
}

void CStreamDuplex::Open(std::uint8_t slot, bool onArrival)
{
    m_openedOnArrival = onArrival;
    if (!onArrival)
        if (const CDeviceDescription* description = m_manager->GetDescription(slot)) {
            DeviceFilter opened(description->GetProductType(), description->GetInterfaceKind());
            opened.serial = m_filter.serial;  // a stream bound to one instrument stays bound to it
            opened.path = m_filter.path;
            m_filter = opened;
        }
    try {
        m_manager->OpenPort(slot, this);
    } catch (const XUSBException& e) {
        OpenFailed(e.GetResult());
    }
}

void CStreamDuplex::OnOpened(const UsbResult& result)
{
    if (result.code != RESULT_SUCCESS) {
        OpenFailed(result);
        return;
    }
    Settle();
}

void CStreamDuplex::OnOpenWithdrawn()
{
    const std::uint8_t slot = m_slotIndex;
    vlog::Info("USB slot {}: the device went before it was opened", slot);
    if (slot != kNoSlot)
        m_manager->ForgetCallback(slot, this);
    m_slotIndex = kNoSlot;
}

void CStreamDuplex::OpenFailed(const UsbResult& result)
{
    const std::uint8_t slot = m_slotIndex;
    vlog::Warn("USB slot {}: open failed: {}", slot, ResultText(result));
    // A stream that took an arriving device waits again; one made on a slot keeps it.
    if (m_openedOnArrival && slot != kNoSlot) {
        m_manager->ForgetCallback(slot, this);
        m_slotIndex = kNoSlot;
    }
    CResultEvent failed(EVT_USB_STREAM_ERROR);
    failed.SetResult(result);
    PostEvent(failed);
}

bool CStreamDuplex::IsOpen() const
{
    const std::uint8_t slot = m_slotIndex;
    return slot != kNoSlot && m_manager->IsOpen(slot);
}

CDeviceDescription* CStreamDuplex::GetDescription() const
{
    const std::uint8_t slot = m_slotIndex;
    return slot == kNoSlot ? nullptr : m_manager->GetDescription(slot);
}

std::uint32_t CStreamDuplex::WriteSync(const std::uint8_t* data, std::uint32_t length)
{
    return m_manager->WriteSync(m_slotIndex, data, length);
}

std::int32_t CStreamDuplex::WriteAsync(const std::uint8_t* data, std::uint32_t length, void* context)
{
    return m_manager->WriteAsync(m_slotIndex, data, length, context);
}

void CStreamDuplex::OnDeviceArrived(wxEvent& event)
{
    const auto& arrived = static_cast<CEvent&>(event);
    const CDeviceDescription* description = m_manager->GetDescription(arrived.GetIndex());
    if (!description)
        return;
    // A device that another stream holds is left to it: the arrival goes on along the chain, and this
    // stream waits for the next one. A second open of it would fail and report a failure of a device the
    // tool itself holds.
    if (m_slotIndex == kNoSlot && m_filter.Matches(*description) && !m_manager->IsTaken(arrived.GetIndex())) {
        m_slotIndex = arrived.GetIndex();
        Open(m_slotIndex, true);
        return;
    }
    event.Skip();
}

void CStreamDuplex::Settle()
{
    const int settle = m_manager->OpenSettleMs();
    if (settle > 0 && m_settle.StartOnce(settle))
        return;
    Settled();
}

void CStreamDuplex::OnSettled(wxTimerEvent&)
{
    Settled();
}

void CStreamDuplex::Settled()
{
    const std::uint8_t slot = m_slotIndex;
    if (slot == kNoSlot)
        return;  // the device went meanwhile; the port hears of that alone
    m_manager->EndOpening(slot);
    CEvent opened(EVT_USB_STREAM_OPENED);
    PostEvent(opened);
}

void CStreamDuplex::PostEvent(CEvent& event)
{
    event.SetSource(this);
    event.SetIndex(m_slotIndex);
    event.SetEventObject(this);
    Post(event);
}

void CStreamDuplex::PostIo(wxEventType type, const UsbResult& result, const std::uint8_t* data,
                           std::uint32_t length, void* context, std::int32_t writeId)
{
    CIOEvent event(type);
    event.SetResult(result);
    // Without data the event holds no bytes but keeps the count: a finished write of 64 bytes
    // posts no data and a length of 64.
    event.SetData(data, data ? length : 0);
    event.SetLength(length);
    event.SetContext(context);
    event.SetWriteId(writeId);
    PostEvent(event);
}

void CStreamDuplex::OnInterruptRead(const UsbResult& result, const std::uint8_t* data, std::uint32_t length)
{
    PostIo(EVT_USB_STREAM_INTERRUPT, result, data, length, nullptr, -1);
}

void CStreamDuplex::OnBulkRead(const UsbResult& result, const std::uint8_t* data, std::uint32_t length)
{
    PostIo(EVT_USB_STREAM_READ, result, data, length, nullptr, -1);
}

void CStreamDuplex::OnBulkWrite(const UsbResult& result, std::uint32_t bytesWritten, void* context,
                                std::int32_t writeId)
{
    PostIo(EVT_USB_STREAM_WRITTEN, result, nullptr, bytesWritten, context, writeId);
}

void CStreamDuplex::OnError(const UsbResult& result)
{
    CResultEvent event(EVT_USB_STREAM_ERROR);
    event.SetResult(result);
    PostEvent(event);
}

void CStreamDuplex::OnDetach()
{
    CEvent event(EVT_USB_STREAM_DETACHED);
    PostEvent(event);
    m_slotIndex = kNoSlot;
}

}  // namespace Ondel::USB
