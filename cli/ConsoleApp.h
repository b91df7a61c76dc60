#pragma once
// The application object of the command line: wxBase's console application and event loop, no toolkit,
// no display. It starts the USB buses and a device factory, runs the one command asked for, and ends the
// program with the command's exit code.
#include <memory>

#include <wx/app.h>

#include "cli/Options.h"

class IUpdateCommand;
namespace Ondel::USB {
class CFactory;
}
namespace platform {
enum class ConsoleSignal;
}
namespace platform::usb {
class CUsbBus;
}

class CConsoleApp : public wxAppConsole
{
public:
    explicit CConsoleApp(const Options& options);
    ~CConsoleApp() override;

    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

private:
    int RunUpdate();
    void OnManagerError(wxEvent& event);
    static void OnSignal(platform::ConsoleSignal signal);

    Options m_options;
    std::unique_ptr<platform::usb::CUsbBus> m_buses;
    std::unique_ptr<Ondel::USB::CFactory> m_factory;
    std::unique_ptr<IUpdateCommand> m_update;
};
