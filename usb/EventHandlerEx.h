#pragma once
// An event handler that posts to a target and keeps a chain of attached handlers in front of it. The chain
// uses the toolkit's own next/previous links, so an event that one handler skips goes on to the next.
#include <wx/event.h>

namespace Ondel {

class CEventHandlerEx : public wxEvtHandler
{
public:
    explicit CEventHandlerEx(int id) : m_id(id) {}

    void SetTarget(wxEvtHandler* target) { m_target = target; }
    wxEvtHandler* GetTarget() const { return m_target; }
    int GetId() const { return m_id; }

    // Puts `handler` at the start of the chain (which begins at the target, or at this handler).
    void Attach(wxEvtHandler* handler);
    // Takes `handler` out of the chain; false when it was not in it.
    bool Detach(wxEvtHandler* handler);
    // Sets the event's id to this handler's id and queues a copy to the target (or to this handler). Any
    // thread.
    void Post(wxEvent& event);

private:
    wxEvtHandler* m_target = nullptr;
    int m_id;
};

}  // namespace Ondel
