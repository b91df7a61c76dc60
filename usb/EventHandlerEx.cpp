#include "usb/EventHandlerEx.h"

namespace Ondel {

namespace {

// A window ends the chain (the factory's owner) but refuses to be linked into one: the toolkit asserts
// when its links are set. Events reach it through the next link of the handler before it all the same.
bool IsWindow(wxEvtHandler* handler)
{
    static const wxClassInfo* window = wxClassInfo::FindClass("wxWindow");
    return window && handler->IsKindOf(window);
}

void SetPrevious(wxEvtHandler* handler, wxEvtHandler* previous)
{
    if (!IsWindow(handler))
        handler->SetPreviousHandler(previous);
}

}  // namespace

void CEventHandlerEx::Attach(wxEvtHandler* handler)
{
    wxEvtHandler* start = m_target ? m_target : this;
    handler->SetNextHandler(start);
    SetPrevious(start, handler);
    handler->SetPreviousHandler(nullptr);
    m_target = handler;
}

bool CEventHandlerEx::Detach(wxEvtHandler* handler)
{
    wxEvtHandler* start = m_target ? m_target : this;
    for (wxEvtHandler* h = start; h; h = h->GetNextHandler()) {
        if (h != handler)
            continue;
        wxEvtHandler* previous = h->GetPreviousHandler();
        wxEvtHandler* next = h->GetNextHandler();
        if (previous)
            previous->SetNextHandler(next);
        if (next)
            SetPrevious(next, previous);
        if (h == start)
            m_target = next;
        h->SetNextHandler(nullptr);
        h->SetPreviousHandler(nullptr);
        return true;
    }
    return false;
}

void CEventHandlerEx::Post(wxEvent& event)
{
    event.SetId(m_id);
    wxEvtHandler* to = m_target ? m_target : this;
    to->AddPendingEvent(event);
}

}  // namespace Ondel
