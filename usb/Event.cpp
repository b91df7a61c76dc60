#include "usb/Event.h"

namespace Ondel::USB {

const wxEventType EVT_USB_STREAM_OPENED = wxNewEventType();
const wxEventType EVT_USB_STREAM_DETACHED = wxNewEventType();
const wxEventType EVT_USB_STREAM_ERROR = wxNewEventType();
const wxEventType EVT_USB_STREAM_READ = wxNewEventType();
const wxEventType EVT_USB_STREAM_INTERRUPT = wxNewEventType();
const wxEventType EVT_USB_STREAM_WRITTEN = wxNewEventType();

const wxEventType EVT_USB_DEVICE_ARRIVED = wxNewEventType();
const wxEventType EVT_USB_DEVICE_REMOVED = wxNewEventType();
const wxEventType EVT_USB_MANAGER_ERROR = wxNewEventType();

void CIOEvent::SetData(const std::uint8_t* data, std::uint32_t length)
{
    if (data)
        m_data.assign(data, data + length);
    else
        m_data.clear();
}

}  // namespace Ondel::USB
