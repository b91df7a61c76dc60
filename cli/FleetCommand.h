#pragma once
// `velmar-update update --all` or with --serial given several times: every instrument chosen updated at
// once through a CFleetUpdate on the event loop. Shows the plan (one line per instrument) and asks unless
// --yes, refuses before anything starts (none attached, one named not attached, two with one serial
// number), shows the course per instrument and ends with a table and one history line per instrument.
// Ctrl-C and SIGTERM stop it as they stop the single update.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <wx/timer.h>

#include "cli/FleetProgress.h"
#include "cli/UpdateCommandBase.h"

class CFleetCommand : public CUpdateCommandBase
{
public:
    CFleetCommand(const Options& options, Ondel::USB::CFactory& factory);
    ~CFleetCommand() override;

    int Prepare() override;
    void Start() override;

    // IFleetObserver
    void OnMemberProgress(const std::string& name, int percent) override;
    void OnMemberMessage(const std::string& name, const wxString& text) override;
    void OnMemberFinished(const UpdateOutcome& result) override;
    void OnFleetFinished() override;

    // An instrument's name in the course's lines: its serial number, its location when it has none.
    static std::string NameOf(const CFleetUpdate::Instrument& instrument);

private:
    using Instrument = CFleetUpdate::Instrument;

    void Note(const std::string& text) override;
    std::vector<std::string> Requested() const;
    void ShowPlan();
    std::string Question() const;
    std::string PlanText(const Instrument& instrument) const;
    size_t ToUpdate() const;
    void Abort(int code, const std::string& text);
    const Instrument* Planned(const UpdateOutcome& result) const;
    std::string From(const Instrument& instrument) const;
    std::string To() const;
    void Summarize();

    std::vector<Instrument> m_plan;
    std::unique_ptr<CFleetProgress> m_progress;
    wxTimer m_redraw;
    std::chrono::system_clock::time_point m_start;
    std::vector<UpdateOutcome> m_ended;  // in the order they ended
};
