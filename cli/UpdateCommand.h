#pragma once
// `velmar-update update`: chooses the instrument (the only one attached, or the one with the serial asked
// for), shows what will happen and asks unless --yes, then updates it as a fleet of one (the same update
// session every fleet member runs) in the event loop with the computer kept awake. Ctrl-C and SIGTERM
// reach it through the application's signal handlers.
#include <memory>

#include <wx/event.h>

#include "cli/ConsoleProgress.h"
#include "cli/IUpdateCommand.h"
#include "cli/ImageTrust.h"
#include "cli/InstrumentScan.h"
#include "cli/InterruptPolicy.h"
#include "cli/Options.h"
#include "fleet/FleetUpdate.h"
#include "fleet/IFleetObserver.h"
#include "update/OsImage.h"

namespace Ondel::USB {
class CFactory;
}

class CUpdateCommand : public wxEvtHandler, public IUpdateCommand, public IFleetObserver
{
public:
    CUpdateCommand(const Options& options, Ondel::USB::CFactory& factory);
    ~CUpdateCommand() override;

    int Prepare() override;
    void Start() override;

    void OnInterrupt() override;
    void OnTerminate() override;
    // The factory's reports of USB failures go to the update, to explain an instrument it cannot open.
    void OnManagerError(wxEvent& event) override;

    // IFleetObserver
    void OnMemberProgress(const std::string& name, int percent) override;
    void OnMemberMessage(const std::string& name, const wxString& text) override;
    void OnMemberStatus(const std::string& name, const wxString& text) override;
    void OnMemberFinished(const FleetResult& result) override;
    void OnFleetFinished() override {}

private:
    bool Confirm() const;
    InstallPolicy Policy() const;
    int Refuse(int code, const std::string& text, const std::string& reason = {});
    void Finish(const FleetResult& result);

    Options m_options;
    Ondel::USB::CFactory& m_factory;
    COsImage m_image;
    ImageTrust m_trust;
    std::unique_ptr<CConsoleProgress> m_progress;
    std::unique_ptr<CFleetUpdate> m_update;
    InstrumentInfo m_instrument;
    CInterruptPolicy m_interrupts;
    bool m_running = false;
};
