#pragma once
// What the USB port tells its owner (the main window) about itself: a frame or device failure with its
// text, the device went away, a device was opened (with its product text).
#include <wx/event.h>

namespace Ondel::Port {

class CPortUSBEvent : public wxEvent
{
public:
    CPortUSBEvent(wxEventType type = wxEVT_NULL, int id = -1, const wxString& text = wxString())
        : wxEvent(id, type), m_text(text)
    {
    }
    wxEvent* Clone() const override { return new CPortUSBEvent(*this); }

    const wxString& GetText() const { return m_text; }
    void SetText(const wxString& text) { m_text = text; }

private:
    wxString m_text;
};

extern const wxEventType EVT_USB_PORT_ERROR;
extern const wxEventType EVT_USB_PORT_CLOSED;
extern const wxEventType EVT_USB_PORT_OPENED;

}  // namespace Ondel::Port
