#include "platform/MessageSink.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <wx/app.h>
#include <wx/event.h>

namespace platform {

namespace {

// Sinks alive; posting happens under this lock so that no post meets a sink being destroyed.
std::mutex sinksMutex;
std::vector<CMessageSink*> sinks;

}  // namespace

class CMessageSink::CHandler : public wxEvtHandler
{};

CMessageSink::CMessageSink(Procedure procedure)
    : m_handler(std::make_unique<CHandler>()), m_procedure(std::move(procedure))
{
    std::lock_guard lock(sinksMutex);
    sinks.push_back(this);
}

CMessageSink::~CMessageSink()
{
    std::lock_guard lock(sinksMutex);
    std::erase(sinks, this);
    m_handler.reset();  // drops queued messages; nobody can post any more
}

bool CMessageSink::Post(SinkMessage message, std::uintptr_t parameter)
{
    std::lock_guard lock(sinksMutex);
    if (!m_handler)
        return false;
    m_handler->CallAfter([this, message, parameter] { m_procedure(message, parameter); });
    return true;
}

void CMessageSink::Broadcast(SinkMessage message, std::uintptr_t parameter)
{
    std::lock_guard lock(sinksMutex);
    for (CMessageSink* sink : sinks)
        sink->m_handler->CallAfter([sink, message, parameter] { sink->m_procedure(message, parameter); });
}

void CMessageSink::DispatchQueued()
{
    // The sinks' messages are the application's pending events.
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
}

}  // namespace platform
