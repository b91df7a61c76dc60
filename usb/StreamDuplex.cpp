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
      factory_(factory),
      slotIndex_(slotIndex),
      manager_(factory->GetManager()),
      filter_(-1, 0)
{
    if (binding) {
        filter_.serial = binding->serial;
        filter_.path = binding->path;
    }
    SetTarget(port);
    Open(slotIndex, false);
    factory_->Attach(this);
}

CStreamDuplex::CStreamDuplex(CFactory* factory, const DeviceFilter& filter, wxEvtHandler* port, int id)
    : CEventHandlerEx(id),
      factory_(factory),
      slotIndex_(kNoSlot),
      manager_(factory->GetManager()),
      filter_(filter)
{
    SetTarget(port);
    factory_->Attach(this);
}

CStreamDuplex::~CStreamDuplex()
{
    factory_->Detach(this);
    const std::uint8_t slot = slotIndex_;
    if (slot == kNoSlot)
        return;
    // Only what this stream opened is closed: a stream whose open failed may name a slot that another
    // stream holds now.
    try {
        manager_->ReleasePort(slot, this);
    } catch (const XUSBException&) {
        // The slot is closed all the same; nobody is left to tell.
    }
    // Whatever happened, no worker reports to this stream any more.
    manager_->ForgetCallback(slot, this);
}

void CStreamDuplex::Open(std::uint8_t slot, bool onArrival)
{
    openedOnArrival_ = onArrival;
    if (!onArrival)
        if (const CDeviceDescription* description = manager_->GetDescription(slot)) {
            DeviceFilter opened(description->GetProductType(), description->GetInterfaceKind());
            opened.serial = filter_.serial;  // a stream bound to one instrument stays bound to it
            opened.path = filter_.path;
            filter_ = opened;
        }
    try {
        manager_->OpenPort(slot, this);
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
    const std::uint8_t slot = slotIndex_;
    vlog::Info("USB slot {}: the device went before it was opened", slot);
    if (slot != kNoSlot)
        manager_->ForgetCallback(slot, this);
    slotIndex_ = kNoSlot;
}

void CStreamDuplex::OpenFailed(const UsbResult& result)
{
    const std::uint8_t slot = slotIndex_;
    vlog::Warn("USB slot {}: open failed: {}", slot, ResultText(result));
    // A stream that took an arriving device waits again; one made on a slot keeps it.
    if (openedOnArrival_ && slot != kNoSlot) {
        manager_->ForgetCallback(slot, this);
        slotIndex_ = kNoSlot;
    }
    CResultEvent failed(EVT_USB_STREAM_ERROR);
    failed.SetResult(result);
    PostEvent(failed);
}

bool CStreamDuplex::IsOpen() const
{
    const std::uint8_t slot = slotIndex_;
    return slot != kNoSlot && manager_->IsOpen(slot);
}

CDeviceDescription* CStreamDuplex::GetDescription() const
{
    const std::uint8_t slot = slotIndex_;
    return slot == kNoSlot ? nullptr : manager_->GetDescription(slot);
}

std::uint32_t CStreamDuplex::WriteSync(const std::uint8_t* data, std::uint32_t length)
{
    return manager_->WriteSync(slotIndex_, data, length);
}

std::int32_t CStreamDuplex::WriteAsync(const std::uint8_t* data, std::uint32_t length, void* context)
{
    return manager_->WriteAsync(slotIndex_, data, length, context);
}

void CStreamDuplex::OnDeviceArrived(wxEvent& event)
{
    const auto& arrived = static_cast<CEvent&>(event);
    const CDeviceDescription* description = manager_->GetDescription(arrived.GetIndex());
    if (!description)
        return;
    // A device that another stream holds is left to it: the arrival goes on along the chain, and this
    // stream waits for the next one. A second open of it would fail and report a failure of a device the
    // tool itself holds.
    if (slotIndex_ == kNoSlot && filter_.Matches(*description) && !manager_->IsTaken(arrived.GetIndex())) {
        slotIndex_ = arrived.GetIndex();
        Open(slotIndex_, true);
        return;
    }
    event.Skip();
}

void CStreamDuplex::Settle()
{
    const int settle = manager_->OpenSettleMs();
    if (settle > 0 && settle_.StartOnce(settle))
        return;
    Settled();
}

void CStreamDuplex::OnSettled(wxTimerEvent&)
{
    Settled();
}

void CStreamDuplex::Settled()
{
    const std::uint8_t slot = slotIndex_;
    if (slot == kNoSlot)
        return;  // the device went meanwhile; the port hears of that alone
    manager_->EndOpening(slot);
    CEvent opened(EVT_USB_STREAM_OPENED);
    PostEvent(opened);
}

void CStreamDuplex::PostEvent(CEvent& event)
{
    event.SetSource(this);
    event.SetIndex(slotIndex_);
    event.SetEventObject(this);
    Post(event);
}

void CStreamDuplex::PostIo(wxEventType type, const UsbResult& result, const std::uint8_t* data,
                           std::uint32_t length, void* context, std::int32_t writeId)
{
    CIOEvent event(type);
    event.SetResult(result);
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
    slotIndex_ = kNoSlot;
}

}  // namespace Ondel::USB
