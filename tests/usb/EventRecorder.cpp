#include "tests/usb/EventRecorder.h"

#include <wx/thread.h>

namespace test {

using namespace Ondel::USB;

namespace {

SeenEvent Describe(wxEvent& event, const char* what)
{
    SeenEvent seen;
    seen.what = what;
    seen.onMainThread = wxThread::IsMain();
    // Fields of a class the event does not derive from keep their defaults, such as index 255 and
    // writeId -1.
    if (auto* e = dynamic_cast<CEvent*>(&event)) {
        seen.index = e->GetIndex();
        seen.text = e->GetText().utf8_string();
    }
    if (auto* e = dynamic_cast<CResultEvent*>(&event))
        seen.result = e->GetResult();
    if (auto* e = dynamic_cast<CIOEvent*>(&event)) {
        // The bytes are copied, so the log does not depend on the event's buffer; without data,
        // the length is still noted.
        if (e->GetData())
            seen.data.assign(e->GetData(), e->GetData() + e->GetLength());
        seen.length = e->GetLength();
        seen.context = e->GetContext();
        seen.writeId = e->GetWriteId();
    }
    return seen;
}

}  // namespace

CEventRecorder::CEventRecorder(CEventLog& log, Types types) : m_log(log)
{
    for (const auto& [type, what] : types)
        Bind(wxEventTypeTag<wxEvent>(type),
             [this, what = what](wxEvent& e) { m_log.Add(Describe(e, what)); });
}

CPortRecorder::CPortRecorder(CEventLog& log)
    : CEventRecorder(log, {
                              {EVT_USB_STREAM_OPENED, "OPENED"},
                              {EVT_USB_STREAM_DETACHED, "DETACHED"},
                              {EVT_USB_STREAM_ERROR, "ERROR"},
                              {EVT_USB_STREAM_READ, "READ"},
                              {EVT_USB_STREAM_INTERRUPT, "INTERRUPT"},
                              {EVT_USB_STREAM_WRITTEN, "WRITTEN"},
                          })
{
}

CWindowRecorder::CWindowRecorder(CEventLog& log)
    : CEventRecorder(log, {
                              {EVT_USB_DEVICE_ARRIVED, "ARRIVED"},
                              {EVT_USB_DEVICE_REMOVED, "REMOVED"},
                              {EVT_USB_MANAGER_ERROR, "MANAGER_ERROR"},
                          })
{
}

}  // namespace test
