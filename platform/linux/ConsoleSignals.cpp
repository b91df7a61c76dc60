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
        Handler()(signal == SIGINT ? ConsoleSignal::Interrupt : ConsoleSignal::Terminate);
}

}  // namespace

void WatchConsoleSignals(std::function<void(ConsoleSignal)> handler)
{
    Handler() = std::move(handler);
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return;
    app->SetSignalHandler(SIGINT, &OnSignal);
    app->SetSignalHandler(SIGTERM, &OnSignal);
}

}  // namespace platform
