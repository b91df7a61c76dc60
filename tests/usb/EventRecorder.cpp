/*
 * Turns each wxWidgets event that reaches a recorder into a plain SeenEvent and appends it to the
 * shared log. The constructors bind event types to Take, which passes the event and its label
 * through Describe. Nothing calls Skip, so a bound event ends at the recorder that took it.
 */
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

CPortRecorder::CPortRecorder(CEventLog& log) : log_(log)
{
    const std::pair<wxEventType, const char*> types[] = {
        {EVT_USB_STREAM_OPENED, "OPENED"},       {EVT_USB_STREAM_DETACHED, "DETACHED"},
        {EVT_USB_STREAM_ERROR, "ERROR"},         {EVT_USB_STREAM_READ, "READ"},
        {EVT_USB_STREAM_INTERRUPT, "INTERRUPT"}, {EVT_USB_STREAM_WRITTEN, "WRITTEN"},
    };
    // The init-capture gives each handler its own copy of the label pointer, which outlives the
    // loop.
    for (const auto& [type, what] : types)
        Bind(wxEventTypeTag<wxEvent>(type), [this, what = what](wxEvent& e) { Take(e, what); });
}

void CPortRecorder::Take(wxEvent& event, const char* what)
{
    log_.Add(Describe(event, what));
}

CWindowRecorder::CWindowRecorder(CEventLog& log) : log_(log)
{
    Bind(wxEventTypeTag<wxEvent>(EVT_USB_DEVICE_ARRIVED), [this](wxEvent& e) { Take(e, "ARRIVED"); });
    Bind(wxEventTypeTag<wxEvent>(EVT_USB_DEVICE_REMOVED), [this](wxEvent& e) { Take(e, "REMOVED"); });
    Bind(wxEventTypeTag<wxEvent>(EVT_USB_MANAGER_ERROR), [this](wxEvent& e) { Take(e, "MANAGER_ERROR"); });
}

void CWindowRecorder::Take(wxEvent& event, const char* what)
{
    log_.Add(Describe(event, what));
}

}  // namespace test
