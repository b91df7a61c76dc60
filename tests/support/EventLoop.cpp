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

}  // namespace

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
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
