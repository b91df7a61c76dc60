#include "platform/ConsoleSignals.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <wx/app.h>

namespace platform {

namespace {

// How long a closing console waits for the program to end by itself; the system allows about five
// seconds before it ends the process.
constexpr auto kCloseGrace = std::chrono::milliseconds(4000);

std::function<void(ConsoleSignal)>& Handler()
{
    static std::function<void(ConsoleSignal)> handler;
    return handler;
}

// Runs on a thread the system starts for each event: hands the signal to the event loop.
BOOL WINAPI OnConsoleEvent(DWORD type)
{
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app || !Handler())
        return FALSE;  // the default: the process ends
    const bool interrupt = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT;
    const ConsoleSignal signal = interrupt ? ConsoleSignal::Interrupt : ConsoleSignal::Terminate;
    app->CallAfter([signal] {
        if (Handler())
            Handler()(signal);
    });
    if (interrupt)
        return TRUE;
    // Closing, logging off or shutting down: returning ends the process, so let the program end first.
    const auto until = std::chrono::steady_clock::now() + kCloseGrace;
    while (wxAppConsole::GetInstance() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return TRUE;
}

}  // namespace

void IgnoreClosedOutput()
{
    // A write to a pipe whose reader left fails with ERROR_NO_DATA; nothing ends the program.
}

void WatchConsoleSignals(std::function<void(ConsoleSignal)> handler)
{
    Handler() = std::move(handler);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace platform
