#include "tests/support/EventLoop.h"

#include <wx/app.h>
#include <wx/evtloop.h>

namespace test {

namespace {

void PumpOnce(wxEventLoopBase& loop)
{
    // Sleeps until an event is queued (which wakes the active loop), a timer is due or 1 ms has passed, and
    // then handles what came, so that the caller's condition is looked at right after it.
    loop.DispatchTimeout(1);
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
    loop.ProcessIdle();
}

// One loop for the whole test program, never destroyed: threads of the layers under test wake the active
// loop when they queue an event, reading which loop is active without a lock, so the loop must be active
// before they start and must outlive them.
wxEventLoopBase& TestLoop()
{
    static wxEventLoopBase* const loop = new wxEventLoop;
    if (wxEventLoopBase::GetActive() != loop)
        wxEventLoopBase::SetActive(loop);
    return *loop;
}

}  // namespace

void ActivateLoop()
{
    TestLoop();
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    wxEventLoopBase& loop = TestLoop();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        PumpOnce(loop);
    }
    return true;
}

void PumpFor(std::chrono::milliseconds span)
{
    PumpUntil([] { return false; }, span);
}

}  // namespace test
