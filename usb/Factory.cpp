#include "usb/Factory.h"

#include <atomic>

#include "log/Log.h"
#include "usb/DeviceDescription.h"
#include "usb/Event.h"
#include "usb/StreamDuplex.h"
#include "usb/USBMan.h"

namespace Ondel::USB {

namespace {

std::atomic<CFactory*> currentFactory{nullptr};

}  // namespace

CFactory::CFactory(wxEvtHandler* owner, int id) : CEventHandlerEx(id)
{
    SetTarget(owner);
    for (const wxEventType type : {EVT_USB_DEVICE_ARRIVED, EVT_USB_DEVICE_REMOVED, EVT_USB_MANAGER_ERROR})
        Bind(type, &CFactory::Forward, this);
    currentFactory = this;
    m_manager = std::make_unique<CUSBMan>(this, kSlotCount);
    m_manager->StartScanTimer();
}

CFactory::~CFactory()
{
    m_manager.reset();
    currentFactory = nullptr;
}

CFactory* CFactory::Current()
{
    return currentFactory;
}

CStreamDuplex* CFactory::CreateStream(const DeviceFilter& filter, wxEvtHandler* port, int id, bool passive)
{
    for (std::int32_t i = 0; i < m_manager->GetSlotCount(); ++i) {
        const auto slot = static_cast<std::uint8_t>(i);
        const CDeviceDescription* description = m_manager->GetDescription(slot);
        if (description && filter.Matches(*description) && !description->GetExcluded() &&
            !m_manager->IsTaken(slot))
            return new CStreamDuplex(this, slot, port, id, &filter);
    }
    if (!passive)
        return new CStreamDuplex(this, filter, port, id);
    return nullptr;
}

void CFactory::Queue(wxEvent& event)
{
    event.SetId(GetId());
    AddPendingEvent(event);
}

void CFactory::Forward(wxEvent& event)
{
    // A chain made without an owner ends at the factory itself: an event that comes back here has been
    // along all of it.
    wxEvtHandler* start = GetTarget();
    if (!start || start == this || &event == m_forwarding) {
        event.Skip();
        return;
    }
    const wxEvent* outer = m_forwarding;
    m_forwarding = &event;
    start->ProcessEvent(event);
    m_forwarding = outer;
}

void CFactory::ExcludeDevice(std::uint8_t slot)
{
    m_manager->SetExcluded(slot, true);
}

void CFactory::OnDeviceAdded(std::uint8_t slot)
{
    CEvent event(EVT_USB_DEVICE_ARRIVED, GetId(), slot, this);
    Queue(event);
}

void CFactory::OnDeviceRemoved(std::uint8_t slot)
{
    CEvent event(EVT_USB_DEVICE_REMOVED, GetId(), slot, this);
    Queue(event);
}

std::string CFactory::UnusableText(const std::string& product)
{
    // The name comes from the device: only its printable characters are shown.
    std::string name;
    // Bytes from 0x80 up fail one of the two tests whether char is signed or not, so only ASCII
    // from space to tilde stays.
    for (const char c : product)
        if (c >= 0x20 && c < 0x7F)
            name.push_back(c);
    if (name.empty())
        name = "The instrument";
    return name + " does not answer. Unplug it and plug it in again.";
}

void CFactory::OnDeviceUnusable(std::uint8_t slot)
{
    const CDeviceDescription* description = m_manager->GetDescription(slot);
    CEvent event(EVT_USB_MANAGER_ERROR, GetId(), 255, this);
    event.SetText(wxString::FromUTF8(UnusableText(description ? description->GetProduct() : std::string())));
    Queue(event);
}

void CFactory::OnManagerError(const UsbResult& result)
{
    vlog::Warn("USB manager: {} (result {}, system error {})", ResultText(result), result.code,
               result.detail);
    CEvent event(EVT_USB_MANAGER_ERROR, GetId(), 255, this);
    event.SetText(wxString::FromUTF8(ResultText(result)));
    Queue(event);
}

}  // namespace Ondel::USB
