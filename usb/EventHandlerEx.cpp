#include "usb/EventHandlerEx.h"

namespace Ondel {

void CEventHandlerEx::Attach(wxEvtHandler* handler)
{
    wxEvtHandler* start = target_ ? target_ : this;
    handler->SetNextHandler(start);
    start->SetPreviousHandler(handler);
    handler->SetPreviousHandler(nullptr);
    target_ = handler;
}

bool CEventHandlerEx::Detach(wxEvtHandler* handler)
{
    wxEvtHandler* start = target_ ? target_ : this;
    for (wxEvtHandler* h = start; h; h = h->GetNextHandler()) {
        if (h != handler)
            continue;
        wxEvtHandler* previous = h->GetPreviousHandler();
        wxEvtHandler* next = h->GetNextHandler();
        if (previous)
            previous->SetNextHandler(next);
        if (next)
            next->SetPreviousHandler(previous);
        if (h == start)
            target_ = next;
        h->SetNextHandler(nullptr);
        h->SetPreviousHandler(nullptr);
        return true;
    }
    return false;
}

void CEventHandlerEx::Post(wxEvent& event)
{
    event.SetId(id_);
    wxEvtHandler* to = target_ ? target_ : this;
    to->AddPendingEvent(event);
}

}  // namespace Ondel
