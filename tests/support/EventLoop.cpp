#include "tests/support/EventLoop.h"

#include <wx/app.h>
#include <wx/evtloop.h>

namespace test {

namespace {

void PumpOnce(wxEventLoopBase& loop)
{
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
    // Events queued from other threads do not wake a loop that is not the application's main loop, so
    // wait only briefly for this one.
    loop.DispatchTimeout(1);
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
