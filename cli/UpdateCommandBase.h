#pragma once
// What the update of one instrument and that of several share: the image checked and trusted before
// anything is asked, the question that nobody can answer without a terminal, the confirmation, the refusals,
// and the signals while the fleet runs: a first Ctrl-C warns (`interruptWarning`) and a second within 5 s
// stops every instrument where it is, as SIGTERM does at once. The computer is kept awake by each update
// session for as long as its update runs.
#include <memory>
#include <string>

#include <wx/event.h>

#include "cli/IUpdateCommand.h"
#include "cli/ImageTrust.h"
#include "cli/InterruptPolicy.h"
#include "cli/Options.h"
#include "fleet/FleetUpdate.h"
#include "fleet/IFleetObserver.h"
#include "update/OsImage.h"

namespace Ondel::USB {
class CFactory;
}

class CUpdateCommandBase : public wxEvtHandler, public IUpdateCommand, public IFleetObserver
{
public:
    void OnInterrupt() override;
    void OnTerminate() override;
    // The factory's reports of USB failures go to the fleet, to explain an instrument it cannot open.
    void OnManagerError(wxEvent& event) override;

protected:
    CUpdateCommandBase(const Options& options, Ondel::USB::CFactory& factory, std::string interruptWarning);
    ~CUpdateCommandBase() override;

    // Refuses what cannot be confirmed, loads the image and checks whose it is: an exit code when the
    // command ends here, -1 to go on.
    int PrepareImage();
    // Asks `question` on stderr ("Update now? [y/N] "): true only for an answer beginning with y or Y.
    static bool Confirm(const std::string& question);
    int Refuse(int code, const std::string& text, const std::string& reason = {});
    InstallPolicy Policy() const;
    // Leaves the event loop with `code` once the handler that calls this has returned.
    void ExitSoon(int code);
    // Where the warning of a first Ctrl-C goes, between the lines of the course.
    virtual void Note(const std::string& text) = 0;

    Options m_options;
    Ondel::USB::CFactory& m_factory;
    COsImage m_image;
    ImageTrust m_trust;
    std::unique_ptr<CFleetUpdate> m_fleet;
    bool m_running = false;  // from the fleet's start until its end: the signals stop it

private:
    std::string m_interruptWarning;
    CInterruptPolicy m_interrupts;
};
