/*
 * Turns SIGINT, SIGTERM and SIGHUP into calls of one stored handler, made from the wx event loop.
 * SIGPIPE is ignored, so a write to a closed pipe fails with EPIPE instead of ending the process.
 */
#include "platform/ConsoleSignals.h"

#include <csignal>

#include <wx/app.h>

namespace platform {

namespace {

std::function<void(ConsoleSignal)>& Handler()
{
    static std::function<void(ConsoleSignal)> handler;
    return handler;
}

// Called from the event loop, not from the signal itself.
void OnSignal(int signal)
{
    if (Handler())
        Handler()(signal == SIGINT   ? ConsoleSignal::Interrupt
                  : signal == SIGHUP ? ConsoleSignal::HangUp
                                     : ConsoleSignal::Terminate);
}

}  // namespace

void IgnoreClosedOutput()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void WatchConsoleSignals(std::function<void(ConsoleSignal)> handler)
{
    // Stored ahead of the registrations, so that a signal arriving right after them finds it.
    Handler() = std::move(handler);
    IgnoreClosedOutput();
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return;
    app->SetSignalHandler(SIGINT, &OnSignal);
    app->SetSignalHandler(SIGTERM, &OnSignal);
    app->SetSignalHandler(SIGHUP, &OnSignal);
}

}  // namespace platform
