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
    : handler_(std::make_unique<CHandler>()), procedure_(std::move(procedure))
{
    std::lock_guard lock(sinksMutex);
    sinks.push_back(this);
}

CMessageSink::~CMessageSink()
{
    std::lock_guard lock(sinksMutex);
    std::erase(sinks, this);
    handler_.reset();  // drops queued messages; nobody can post any more
}

bool CMessageSink::Post(SinkMessage message, std::uintptr_t parameter)
{
    std::lock_guard lock(sinksMutex);
    if (!handler_)
        return false;
    handler_->CallAfter([this, message, parameter] { procedure_(message, parameter); });
    return true;
}

void CMessageSink::Broadcast(SinkMessage message, std::uintptr_t parameter)
{
    std::lock_guard lock(sinksMutex);
    for (CMessageSink* sink : sinks)
        sink->handler_->CallAfter([sink, message, parameter] { sink->procedure_(message, parameter); });
}

void CMessageSink::DispatchQueued()
{
    // The sinks' messages are the application's pending events.
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
}

}  // namespace platform
