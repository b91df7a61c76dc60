#include "cli/ConsoleApp.h"

#include "cli/ExitCode.h"
#include "cli/FleetCommand.h"
#include "cli/HistoryCommand.h"
#include "cli/ImageInfoCommand.h"
#include "cli/ListCommand.h"
#include "cli/ReportCommand.h"
#include "cli/UpdateCommand.h"
#include "log/Log.h"
#include "platform/ConsoleSignals.h"
#include "platform/StateFolder.h"
#include "platform/TerminalOutput.h"
#include "platform/usb/UsbBus.h"
#include "usb/Event.h"
#include "usb/Factory.h"
#include "usb/UsbBusSetup.h"

CConsoleApp::CConsoleApp(const Options& options) : m_options(options) {}

CConsoleApp::~CConsoleApp() = default;

bool CConsoleApp::OnInit()
{
    // No wxAppConsole::OnInit: the arguments were parsed already.
    SetAppName("velmar-update");
    platform::EnableTerminalSequences();
    return true;
}

int CConsoleApp::OnRun()
{
    switch (m_options.command) {
    case Command::ImageInfo: return RunImageInfo(m_options);
    case Command::History: return RunHistory(m_options);
    case Command::List:
    case Command::Report:
    case Command::Update: break;
    case Command::Window: return ToInt(ExitCode::Usage);
    }
    // Only the commands that talk to instruments write a log: one file per run, the last ten kept. A report
    // writes none: it would push the oldest run it is meant to send out of the folder.
    if (m_options.command != Command::Report)
        vlog::Start(platform::RunLogFolder(), "velmar-update", m_options.verbose);
    m_buses = StartUsbBuses();
    m_factory = std::make_unique<Ondel::USB::CFactory>(this, -1);
    Connect(Ondel::USB::EVT_USB_MANAGER_ERROR, wxEventHandler(CConsoleApp::OnManagerError));
    if (m_options.command == Command::List)
        return RunList(m_options, *m_factory);
    if (m_options.command == Command::Report)
        return RunReport(m_options, *m_factory);
    return RunUpdate();
}

int CConsoleApp::RunUpdate()
{
    if (IsFleetUpdate(m_options))
        m_update = std::make_unique<CFleetCommand>(m_options, *m_factory);
    else
        m_update = std::make_unique<CUpdateCommand>(m_options, *m_factory);
    // A reader of the output that goes away (`| head`) must not end the update half way: writes to it fail
    // and are dropped instead.
    platform::IgnoreClosedOutput();
    const int refused = m_update->Prepare();
    if (refused >= 0)
        return refused;
    platform::WatchConsoleSignals(&CConsoleApp::OnSignal);
    m_update->Start();
    return MainLoop();
}

// Called from the event loop, not from the signal itself.
void CConsoleApp::OnSignal(platform::ConsoleSignal signal)
{
    auto* app = static_cast<CConsoleApp*>(wxAppConsole::GetInstance());
    if (!app || !app->m_update)
        return;
    if (signal == platform::ConsoleSignal::HangUp)
        vlog::Warn(
            "hang-up: the terminal is gone; the update goes on, and what cannot be written is dropped");
    else if (signal == platform::ConsoleSignal::Interrupt)
        app->m_update->OnInterrupt();
    else
        app->m_update->OnTerminate();
}

void CConsoleApp::OnManagerError(wxEvent& event)
{
    if (m_update)
        m_update->OnManagerError(event);
}

// The command, the port and the factory go before the buses they use.
int CConsoleApp::OnExit()
{
    m_update.reset();
    m_factory.reset();
    m_buses.reset();
    return wxAppConsole::OnExit();
}
