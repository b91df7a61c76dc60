#include "cli/UpdateCommand.h"

#include <cstdio>

#include <wx/evtloop.h>

#include "cli/ExitCode.h"
#include "cli/JsonLine.h"
#include "cli/ListCommand.h"
#include "cli/LogProblem.h"
#include "cli/Printable.h"
#include "cli/UpdateResult.h"
#include "history/HistoryFile.h"
#include "update/FormatVersion.h"
#include "update/InstrumentName.h"
#include "usb/DeviceDescription.h"

namespace {

constexpr const char* kInterruptWarning =
    "Stopping now leaves the Velmar Varud in its update firmware: it then needs another update. "
    "Press Ctrl-C again within 5 seconds to stop.";

std::string kName()
{
    return kInstrumentName;
}

nlohmann::json InstrumentJson(const InstrumentInfo& instrument)
{
    return {{"serial", Ondel::USB::SerialText(instrument.serial)}, {"location", instrument.location}};
}

}  // namespace

CUpdateCommand::CUpdateCommand(const Options& options, Ondel::USB::CFactory& factory)
    : CUpdateCommandBase(options, factory, kInterruptWarning)
{
}

CUpdateCommand::~CUpdateCommand()
{
    m_fleet.reset();
}

int CUpdateCommand::Prepare()
{
    if (const int refused = PrepareImage(); refused >= 0)
        return refused;

    const std::vector<InstrumentInfo> found = ScanInstruments(m_factory);
    const std::string serial = m_options.serials.empty() ? "" : m_options.serials.front();
    std::vector<InstrumentInfo> chosen;
    for (const InstrumentInfo& instrument : found)
        if (serial.empty() || instrument.serial == serial)
            chosen.push_back(instrument);
    // Instruments attached but unusable are named, whether one is updated or none.
    const std::string unidentified = serial.empty() ? UnidentifiedText(m_factory) : std::string();
    if (chosen.empty()) {
        std::string text = serial.empty() ? "ERROR: No " + kName() + " connected."
                                          : "ERROR: No " + kName() + " with serial " + serial + " connected.";
        if (!unidentified.empty())
            text += "\n" + unidentified;
        return Refuse(ToInt(ExitCode::NoInstrument), text);
    }
    if (!unidentified.empty() && chosen.size() == 1)
        std::fprintf(stderr, "velmar-update: other instruments are attached but cannot be used: %s\n",
                     unidentified.c_str() + std::string("ERROR: ").size());
    if (chosen.size() > 1) {
        std::string text = "velmar-update: several instruments are attached; name one with --serial:";
        for (const InstrumentInfo& instrument : chosen)
            text += "\n  " + DescribeInstrument(instrument);
        return Refuse(ToInt(ExitCode::Usage), text);
    }
    m_instrument = chosen.front();

    const std::string from = (m_instrument.updateFirmware ? "update firmware " : "OS ") +
                             FormatVersion(m_instrument.version, m_instrument.build).utf8_string();
    const std::string to = FormatVersion(m_image.Version(), m_image.Build()).utf8_string();
    const FitQuestion question{m_instrument.version, m_instrument.build, m_instrument.updateFirmware,
                               m_image.Version(), m_image.Build()};
    const ImageFit fit = FitOf(question, Policy());
    const std::string who = kName() + " " + Printable(Ondel::USB::SerialText(m_instrument.serial)) + " at " +
                            Printable(m_instrument.location);
    const std::string image = " (image: " + ImageLabel(m_image, m_trust) + ")";
    const std::string plan =
        fit == ImageFit::Current ? "Leaving the " + who + " alone: " + CurrentPlanText(question) + image
        : fit == ImageFit::Older
            ? "Not updating the " + who + ": " + OsWithBuild(question.version, question.build) + " -> " +
                  OsWithBuild(question.imageVersion, question.imageBuild) + " is older" + image
            : "Updating the " + who + ": " + from + " -> OS " + to + image;
    if (m_options.json) {
        nlohmann::json start = {
            {"type", "start"},
            {"firmware", m_instrument.updateFirmware ? "update" : "os"},
            {"from", FormatVersion(m_instrument.version, m_instrument.build).utf8_string()},
            {"to", to},
            {"image", m_image.Source()},
            {"image_sha256", m_image.Sha256()}};
        start.update(InstrumentJson(m_instrument));
        AddSignatureJson(start, m_trust);
        PrintJsonLine(start);
    } else {
        std::printf("%s\n", plan.c_str());
        std::fflush(stdout);
    }
    // Nothing is asked where nothing would be sent.
    if (fit == ImageFit::Update && !m_options.yes && !Confirm("Update now? [y/N] "))
        return Refuse(ToInt(ExitCode::Interrupted), "Nothing was changed.");
    return -1;
}

void CUpdateCommand::Start()
{
    m_progress =
        std::make_unique<CConsoleProgress>(CConsoleProgress::FormFor(m_options.json), m_image.Size());
    m_fleet = std::make_unique<CFleetUpdate>(m_factory, m_image, *this, this, DefaultHistoryPath());
    m_fleet->SetPolicy(Policy());
    // The one instrument chosen: by its serial number, or as the only one attached when it has none.
    const bool named = m_instrument.serial && !m_instrument.serial->empty();
    wxString refusal;
    m_running = true;
    if (!m_fleet->Start(named ? std::vector<std::string>{*m_instrument.serial} : std::vector<std::string>{},
                        refusal)) {
        m_running = false;
        Refuse(ToInt(ExitCode::NoInstrument), refusal.utf8_string());
        ExitSoon(ToInt(ExitCode::NoInstrument));
    }
}

void CUpdateCommand::OnMemberProgress(const std::string&, int percent)
{
    m_progress->Progress(percent);
    NoteLogProblem(*m_progress);
}

void CUpdateCommand::OnMemberMessage(const std::string&, const wxString& text)
{
    m_progress->Message(text.utf8_string());
    NoteLogProblem(*m_progress);
}

void CUpdateCommand::OnMemberStatus(const std::string&, const wxString& text)
{
    m_progress->Status(text.utf8_string());
}

// Never from inside the engine's own call: the event loop ends after it.
void CUpdateCommand::OnMemberFinished(const UpdateOutcome& result)
{
    CallAfter([this, result] { Finish(result); });
}

void CUpdateCommand::Finish(const UpdateOutcome& result)
{
    m_running = false;
    NoteLogProblem(*m_progress);
    if (!result.historyError.empty())
        m_progress->Note("velmar-update: warning: the update is not recorded in the history: " +
                         result.historyError);
    const ExitCode code = ExitCodeOf(result);
    if (result.result == UpdateResult::Skipped && !m_options.json)
        m_progress->Message(result.text);
    nlohmann::json last = {
        {"type", "result"},    {"result", ResultName(result.result)}, {"exit_code", ToInt(code)},
        {"text", result.text}, {"reason", ReasonName(result.reason)}, {"duration_s", result.Seconds()}};
    last.update(InstrumentJson(m_instrument));
    m_progress->Result(last);
    // Success was the course's last text; a failure is repeated on stderr for whoever reads only that.
    if (code != ExitCode::Done)
        std::fprintf(stderr, "%s\n", result.text.c_str());
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->Exit(ToInt(code));
}

void CUpdateCommand::Note(const std::string& text)
{
    m_progress->Note(text);
}
