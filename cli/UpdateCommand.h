#pragma once
// `velmar-update update`: chooses the instrument (the only one attached, or the one with the serial
// asked for), shows what will happen and asks unless --yes, then runs one CInstrumentUpdate in the event
// loop with the computer kept awake. Ctrl-C and SIGTERM reach it through the application's signal handlers.
#include <memory>

#include <wx/event.h>

#include "cli/ConsoleProgress.h"
#include "cli/InstrumentScan.h"
#include "cli/InterruptPolicy.h"
#include "cli/Options.h"
#include "cli/OsImage.h"

class CInstrumentUpdate;
namespace Ondel::USB {
class CFactory;
}

class CUpdateCommand : public wxEvtHandler
{
public:
    CUpdateCommand(const Options& options, Ondel::USB::CFactory& factory);
    ~CUpdateCommand() override;

    // Everything up to the confirmation. An exit code when the command ends here, or -1 to run the update
    // (Start, then the event loop until the loop is left with the command's exit code).
    int Prepare();
    void Start();

    void OnInterrupt();
    void OnTerminate();
    // The factory's reports of USB failures go to the update, to explain an instrument it cannot open.
    void OnManagerError(wxEvent& event);

private:
    bool Confirm() const;
    int Refuse(int code, const std::string& text);
    void OnFinished(CInstrumentUpdate& update);

    Options m_options;
    Ondel::USB::CFactory& m_factory;
    COsImage m_image;
    std::unique_ptr<CConsoleProgress> m_progress;
    std::unique_ptr<CInstrumentUpdate> m_update;
    InstrumentInfo m_instrument;
    CInterruptPolicy m_interrupts;
};
