#include "cli/FleetCommand.h"

#include <algorithm>
#include <cstdio>

#include <wx/evtloop.h>

#include "cli/FleetTable.h"
#include "cli/InstrumentScan.h"
#include "cli/JsonLine.h"
#include "cli/LogProblem.h"
#include "cli/Printable.h"
#include "cli/UpdateResult.h"
#include "fleet/FleetMember.h"
#include "history/HistoryFile.h"
#include "update/FormatVersion.h"
#include "update/InstrumentName.h"
#include "usb/DeviceDescription.h"

namespace {

// The 5 seconds are only text here: m_interrupts decides what a second Ctrl-C does, so the two
// must agree.
constexpr const char* kInterruptWarning =
    "Stopping now leaves the Velmar Varud instruments being updated in their update firmware: they then need "
    "another update. Press Ctrl-C again within 5 seconds to stop.";

}  // namespace

CFleetCommand::CFleetCommand(const Options& options, Ondel::USB::CFactory& factory)
    : CUpdateCommandBase(options, factory, kInterruptWarning), m_redraw(this)
{
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (m_progress)
            m_progress->Tick();
    });
}

CFleetCommand::~CFleetCommand()
{
    m_redraw.Stop();
    m_fleet.reset();
}

std::string CFleetCommand::NameOf(const Instrument& instrument)
{
    const bool known = instrument.serial && !instrument.serial->empty();
    return known ? *instrument.serial : instrument.location;
}

// --all asks for every instrument attached: the fleet's empty list.
std::vector<std::string> CFleetCommand::Requested() const
{
    return m_options.all ? std::vector<std::string>{} : m_options.serials;
}

int CFleetCommand::Prepare()
{
    if (const int refused = PrepareImage(); refused >= 0)
        return refused;

    ScanInstruments(m_factory);
    // Every attached instrument is meant: one that could not be identified is not left out in silence.
    if (const std::string unidentified = UnidentifiedText(m_factory);
        Requested().empty() && !unidentified.empty())
        return Refuse(ToInt(ExitCode::NoInstrument),
                      unidentified + " Unplug them, or name the ones to update with --serial.");
    m_fleet = std::make_unique<CFleetUpdate>(m_factory, m_image, *this, this, DefaultHistoryPath());
    m_fleet->SetPolicy(Policy());
    wxString refusal;
    std::optional<std::vector<Instrument>> chosen = m_fleet->Select(Requested(), refusal);
    if (!chosen)
        return Refuse(ToInt(ExitCode::NoInstrument), refusal.utf8_string());
    m_plan = std::move(*chosen);
    ShowPlan();
    if (ToUpdate() > 0 && !m_options.yes && !Confirm(Question()))
        return Refuse(ToInt(ExitCode::Interrupted), "Nothing was changed.");
    return -1;
}

// An instrument in its update firmware gives "update firmware v1.20", another just "v1.40";
// ShowPlan puts "OS " before the second kind only.
std::string CFleetCommand::From(const Instrument& instrument) const
{
    const std::string version = FormatVersion(instrument.version, instrument.build).utf8_string();
    return instrument.inUpdateFirmware ? "update firmware " + version : version;
}

std::string CFleetCommand::To() const
{
    return FormatVersion(m_image.Version(), m_image.Build()).utf8_string();
}

void CFleetCommand::ShowPlan()
{
    if (m_options.json) {
        for (const Instrument& instrument : m_plan) {
            nlohmann::json start = {
                {"type", "start"},
                {"serial", Ondel::USB::SerialText(instrument.serial)},
                {"location", instrument.location},
                {"firmware", instrument.inUpdateFirmware ? "update" : "os"},
                {"from", FormatVersion(instrument.version, instrument.build).utf8_string()},
                {"to", To()},
                {"image", m_image.Source()},
                {"image_sha256", m_image.Sha256()}};
            AddSignatureJson(start, m_trust);
            PrintJsonLine(start);
        }
        return;
    }
    std::printf("Updating %zu %s instruments at once (image: %s):\n", m_plan.size(), kInstrumentName,
                ImageLabel(m_image, m_trust).c_str());
    for (const Instrument& instrument : m_plan)
        std::printf("  %s at %s: %s\n", Printable(Ondel::USB::SerialText(instrument.serial)).c_str(),
                    Printable(instrument.location).c_str(), PlanText(instrument).c_str());
    std::fflush(stdout);
}

// What the plan's line says will happen to the instrument.
std::string CFleetCommand::PlanText(const Instrument& instrument) const
{
    const FitQuestion question = m_fleet->QuestionOf(instrument);
    switch (m_fleet->FitOf(instrument)) {
    case ImageFit::Current: return CurrentPlanText(question);
    case ImageFit::Older:
        return OsWithBuild(question.version, question.build) + " -> " +
               OsWithBuild(question.imageVersion, question.imageBuild) +
               ": refused, the image is older (--allow-older installs it)";
    case ImageFit::Update: break;
    }
    return (instrument.inUpdateFirmware ? From(instrument) : "OS " + From(instrument)) + " -> OS " + To();
}

size_t CFleetCommand::ToUpdate() const
{
    return size_t(std::count_if(m_plan.begin(), m_plan.end(),
                                [&](const Instrument& i) { return m_fleet->FitOf(i) == ImageFit::Update; }));
}

std::string CFleetCommand::Question() const
{
    const std::string all = std::to_string(m_plan.size());
    return ToUpdate() < m_plan.size()
               ? "Update " + std::to_string(ToUpdate()) + " of the " + all + " now? [y/N] "
               : "Update all " + all + " now? [y/N] ";
}

void CFleetCommand::Start()
{
    std::vector<CFleetProgress::Instrument> rows;
    for (const Instrument& instrument : m_plan)
        rows.push_back({NameOf(instrument), Ondel::USB::SerialText(instrument.serial), instrument.location});
    const CFleetProgress::Form form = CConsoleProgress::FormFor(m_options.json);
    m_progress = std::make_unique<CFleetProgress>(form, m_image.Size(), std::move(rows));

    // What is attached now must still be the plan: nothing starts on an instrument nobody was shown.
    wxString refusal;
    const std::optional<std::vector<Instrument>> now = m_fleet->Select(Requested(), refusal);
    auto names = [](const std::vector<Instrument>& list) {
        std::vector<std::string> out;
        for (const Instrument& instrument : list)
            out.push_back(NameOf(instrument));
        return out;
    };
    if (!now || names(*now) != names(m_plan)) {
        Abort(ToInt(ExitCode::NoInstrument),
              now ? "ERROR: The instruments attached changed after the plan was shown. Nothing was changed."
                  : refusal.utf8_string());
        return;
    }
    m_start = std::chrono::system_clock::now();
    m_running = true;
    if (form == CFleetProgress::Form::Terminal)
        m_redraw.Start(int(CFleetProgress::kRedrawInterval.count()));
    if (!m_fleet->Start(Requested(), refusal)) {
        m_running = false;
        m_redraw.Stop();
        Abort(ToInt(ExitCode::NoInstrument), refusal.utf8_string());
    }
}

// Ends the command from the event loop before anything was started.
void CFleetCommand::Abort(int code, const std::string& text)
{
    Refuse(code, text);
    ExitSoon(code);
}

void CFleetCommand::OnMemberProgress(const std::string& name, int percent)
{
    m_progress->Progress(name, percent);
    NoteLogProblem(*m_progress);
}

void CFleetCommand::OnMemberMessage(const std::string& name, const wxString& text)
{
    m_progress->Message(name, text.utf8_string());
    NoteLogProblem(*m_progress);
}

const CFleetUpdate::Instrument* CFleetCommand::Planned(const UpdateOutcome& result) const
{
    auto it = std::find_if(m_plan.begin(), m_plan.end(), [&](const Instrument& i) {
        return i.serial == result.serial && i.location == result.location;
    });
    return it == m_plan.end() ? nullptr : &*it;
}

void CFleetCommand::OnMemberFinished(const UpdateOutcome& result)
{
    m_ended.push_back(result);
    const Instrument* planned = Planned(result);
    const std::string serial = result.SerialText();
    m_progress->Ended(planned ? NameOf(*planned) : serial, result.result == UpdateResult::Done);
    const ExitCode code = ExitCodeOf(result);
    m_progress->Json({{"type", "result"},
                      {"result", ResultName(result.result)},
                      {"exit_code", ToInt(code)},
                      {"text", result.text},
                      {"reason", ReasonName(result.reason)},
                      {"duration_s", result.Seconds()},
                      {"serial", serial},
                      {"location", result.location},
                      {"from", planned ? FormatVersion(planned->version, planned->build).utf8_string() : ""},
                      {"to", To()}});
    NoteLogProblem(*m_progress);
    if (!result.historyError.empty())
        m_progress->Note("velmar-update: warning: the update of " + serial +
                         " is not recorded in the history: " + result.historyError);
}

void CFleetCommand::OnFleetFinished()
{
    // Never from inside an engine's own call: the summary may end the event loop.
    CallAfter(&CFleetCommand::Summarize);
}

void CFleetCommand::Summarize()
{
    m_running = false;
    m_redraw.Stop();
    m_progress->Close();

    std::vector<FleetTableRow> rows;
    int updated = 0, failed = 0, interrupted = 0, skipped = 0, refused = 0;
    for (const Instrument& instrument : m_plan) {
        auto it = std::find_if(m_ended.begin(), m_ended.end(), [&](const UpdateOutcome& r) {
            return r.serial == instrument.serial && r.location == instrument.location;
        });
        if (it == m_ended.end())
            continue;
        const ExitCode code = ExitCodeOf(*it);
        updated += it->result == UpdateResult::Done;
        skipped += it->result == UpdateResult::Skipped;
        refused += it->result == UpdateResult::Refused;
        failed += code == ExitCode::UpdateFailed && it->result != UpdateResult::Refused;
        interrupted += code == ExitCode::Interrupted;
        const char* word = it->result == UpdateResult::Done ? "updated" : ResultName(it->result);
        const std::string serial = it->SerialText();
        rows.push_back({serial, From(instrument), To(), word, it->Seconds(), it->text});
        if (code != ExitCode::Done)
            std::fprintf(stderr, "%s: %s\n", serial.c_str(), it->text.c_str());
    }
    const ExitCode code = updated + skipped == int(m_plan.size()) ? ExitCode::Done
                          : interrupted > 0                       ? ExitCode::Interrupted
                                                                  : ExitCode::UpdateFailed;
    if (m_options.json) {
        PrintJsonLine({{"type", "summary"},
                       {"result", ResultName(ResultOf(code))},
                       {"exit_code", ToInt(code)},
                       {"instruments", m_plan.size()},
                       {"updated", updated},
                       {"failed", failed},
                       {"interrupted", interrupted},
                       {"skipped", skipped},
                       {"refused", refused},
                       {"duration_s",
                        std::chrono::duration<double>(std::chrono::system_clock::now() - m_start).count()}});
    } else {
        std::printf("\n%s", FleetTable(rows).c_str());
        std::fflush(stdout);
    }
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->Exit(ToInt(code));
}

void CFleetCommand::Note(const std::string& text)
{
    m_progress->Note(text);
}
