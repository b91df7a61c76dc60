#pragma once
// `velmar-update update --all` or with --serial given several times: every instrument chosen updated at
// once through a CFleetUpdate on the event loop. Shows the plan (one line per instrument) and asks unless
// --yes, refuses before anything starts (none attached, one named not attached, two with one serial
// number), shows the course per instrument, ends with a table and one history line per instrument, and
// keeps the computer awake meanwhile. Ctrl-C and SIGTERM stop it as they stop the single update.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/timer.h>

#include "cli/ExitCode.h"
#include "cli/FleetProgress.h"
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

class CFleetCommand : public wxEvtHandler, public IUpdateCommand, public IFleetObserver
{
public:
    CFleetCommand(const Options& options, Ondel::USB::CFactory& factory);
    ~CFleetCommand() override;

    int Prepare() override;
    void Start() override;
    void OnInterrupt() override;
    void OnTerminate() override;
    void OnManagerError(wxEvent& event) override;

    // IFleetObserver
    void OnMemberProgress(const std::string& name, int percent) override;
    void OnMemberMessage(const std::string& name, const wxString& text) override;
    void OnMemberFinished(const FleetResult& result) override;
    void OnFleetFinished() override;

    // An instrument's name in the course's lines: its serial number, its location when it has none.
    static std::string NameOf(const CFleetUpdate::Instrument& instrument);

private:
    using Instrument = CFleetUpdate::Instrument;

    std::vector<std::string> Requested() const;
    int Refuse(int code, const std::string& text, const std::string& reason = {});
    void ShowPlan();
    bool Confirm() const;
    std::string PlanText(const Instrument& instrument) const;
    size_t ToUpdate() const;
    void Abort(int code, const std::string& text);
    const Instrument* Planned(const FleetResult& result) const;
    std::string From(const Instrument& instrument) const;
    std::string To() const;
    void Summarize();

    Options m_options;
    Ondel::USB::CFactory& m_factory;
    COsImage m_image;
    ImageTrust m_trust;
    std::unique_ptr<CFleetUpdate> m_fleet;
    std::vector<Instrument> m_plan;
    std::unique_ptr<CFleetProgress> m_progress;
    wxTimer m_redraw;
    CInterruptPolicy m_interrupts;
    std::chrono::system_clock::time_point m_start;
    std::vector<FleetResult> m_ended;  // in the order they ended
    bool m_running = false;
};
