#pragma once
// The events that carry the USB layer's news to the GUI thread, and the types the stream posts.
#include <cstdint>
#include <vector>

#include <wx/event.h>

#include "usb/UsbResult.h"

namespace Ondel::USB {

// A slot index and who posted it.
class CEvent : public wxEvent
{
public:
    CEvent(wxEventType type = wxEVT_NULL, int id = 0, std::uint8_t index = 255,
           wxEvtHandler* source = nullptr)
        : wxEvent(id, type), m_index(index), m_source(source)
    {
    }
    wxEvent* Clone() const override { return new CEvent(*this); }

    std::uint8_t GetIndex() const { return m_index; }
    void SetIndex(std::uint8_t index) { m_index = index; }
    wxEvtHandler* GetSource() const { return m_source; }
    void SetSource(wxEvtHandler* source) { m_source = source; }
    const wxString& GetText() const { return m_text; }
    void SetText(const wxString& text) { m_text = text; }

private:
    std::uint8_t m_index;
    wxEvtHandler* m_source;
    wxString m_text;
};

// A CEvent with a result.
class CResultEvent : public CEvent
{
public:
    using CEvent::CEvent;
    wxEvent* Clone() const override { return new CResultEvent(*this); }

    const UsbResult& GetResult() const { return m_result; }
    void SetResult(const UsbResult& result) { m_result = result; }

private:
    UsbResult m_result;
};

// A CResultEvent with the bytes of a read (an owned copy) or the account of a write.
class CIOEvent : public CResultEvent
{
public:
    using CResultEvent::CResultEvent;
    wxEvent* Clone() const override { return new CIOEvent(*this); }

    // Copies `length` bytes; no data when `data` is null.
    void SetData(const std::uint8_t* data, std::uint32_t length);
    const std::uint8_t* GetData() const { return m_data.empty() ? nullptr : m_data.data(); }
    std::uint32_t GetLength() const { return m_length; }
    void SetLength(std::uint32_t length) { m_length = length; }
    void* GetContext() const { return m_context; }
    void SetContext(void* context) { m_context = context; }
    std::int32_t GetWriteId() const { return m_writeId; }
    void SetWriteId(std::int32_t writeId) { m_writeId = writeId; }

private:
    std::vector<std::uint8_t> m_data;
    std::uint32_t m_length = 0;
    void* m_context = nullptr;
    std::int32_t m_writeId = -1;
};

// Posted by the stream to its port.
extern const wxEventType EVT_USB_STREAM_OPENED;
extern const wxEventType EVT_USB_STREAM_DETACHED;
extern const wxEventType EVT_USB_STREAM_ERROR;
extern const wxEventType EVT_USB_STREAM_READ;
extern const wxEventType EVT_USB_STREAM_INTERRUPT;
extern const wxEventType EVT_USB_STREAM_WRITTEN;

// Posted by the factory along its chain.
extern const wxEventType EVT_USB_DEVICE_ARRIVED;
extern const wxEventType EVT_USB_DEVICE_REMOVED;
extern const wxEventType EVT_USB_MANAGER_ERROR;

}  // namespace Ondel::USB
