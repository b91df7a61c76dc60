#pragma once
// `velmar-update update`: chooses the instrument (the only one attached, or the one with the serial asked
// for), shows what will happen and asks unless --yes, then updates it as a fleet of one (the same update
// session every fleet member runs) in the event loop. Ctrl-C and SIGTERM reach it through the application's
// signal handlers.
#include <memory>

#include "cli/ConsoleProgress.h"
#include "cli/InstrumentScan.h"
#include "cli/UpdateCommandBase.h"

class CUpdateCommand : public CUpdateCommandBase
{
public:
    CUpdateCommand(const Options& options, Ondel::USB::CFactory& factory);
    ~CUpdateCommand() override;

    int Prepare() override;
    void Start() override;

private:
    // The fleet of one reports the course and the outcome; its end is the outcome's.
    void OnMemberProgress(const std::string& name, int percent) override;
    void OnMemberMessage(const std::string& name, const wxString& text) override;
    void OnMemberStatus(const std::string& name, const wxString& text) override;
    void OnMemberFinished(const UpdateOutcome& result) override;
    void OnFleetFinished() override {}
    void Note(const std::string& text) override;
    void Finish(const UpdateOutcome& result);

    std::unique_ptr<CConsoleProgress> m_progress;
    InstrumentInfo m_instrument;
};
