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
        : wxEvent(id, type), index_(index), source_(source)
    {
    }
    wxEvent* Clone() const override { return new CEvent(*this); }

    std::uint8_t GetIndex() const { return index_; }
    void SetIndex(std::uint8_t index) { index_ = index; }
    wxEvtHandler* GetSource() const { return source_; }
    void SetSource(wxEvtHandler* source) { source_ = source; }
    const wxString& GetText() const { return text_; }
    void SetText(const wxString& text) { text_ = text; }

private:
    std::uint8_t index_;
    wxEvtHandler* source_;
    wxString text_;
};

// A CEvent with a result.
class CResultEvent : public CEvent
{
public:
    using CEvent::CEvent;
    wxEvent* Clone() const override { return new CResultEvent(*this); }

    const UsbResult& GetResult() const { return result_; }
    void SetResult(const UsbResult& result) { result_ = result; }

private:
    UsbResult result_;
};

// A CResultEvent with the bytes of a read (an owned copy) or the account of a write.
class CIOEvent : public CResultEvent
{
public:
    using CResultEvent::CResultEvent;
    wxEvent* Clone() const override { return new CIOEvent(*this); }

    // Copies `length` bytes; no data when `data` is null.
    void SetData(const std::uint8_t* data, std::uint32_t length);
    const std::uint8_t* GetData() const { return data_.empty() ? nullptr : data_.data(); }
    std::uint32_t GetLength() const { return length_; }
    void SetLength(std::uint32_t length) { length_ = length; }
    void* GetContext() const { return context_; }
    void SetContext(void* context) { context_ = context; }
    std::int32_t GetWriteId() const { return writeId_; }
    void SetWriteId(std::int32_t writeId) { writeId_ = writeId; }

private:
    std::vector<std::uint8_t> data_;
    std::uint32_t length_ = 0;
    void* context_ = nullptr;
    std::int32_t writeId_ = -1;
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
