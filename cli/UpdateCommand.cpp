#include "cli/UpdateCommand.h"

#include <cstdio>
#include <cstring>

#include <wx/evtloop.h>

#include "cli/ExitCode.h"
#include "cli/ImageTrust.h"
#include "cli/JsonLine.h"
#include "cli/ListCommand.h"
#include "cli/LogProblem.h"
#include "cli/Printable.h"
#include "cli/Refusal.h"
#include "cli/UpdateResult.h"
#include "history/HistoryFile.h"
#include "platform/KeepAwake.h"
#include "platform/Terminal.h"
#include "update/FormatVersion.h"
#include "update/InstrumentName.h"
#include "usb/Event.h"

namespace {

constexpr const char* kInterruptWarning =
    "Stopping now leaves the Velmar Varud in its update firmware: it then needs another update. "
    "Press Ctrl-C again within 5 seconds to stop.";

std::string Name()
{
    return kInstrumentName;
}

nlohmann::json InstrumentJson(const InstrumentInfo& instrument)
{
    return {{"serial", instrument.serial}, {"location", instrument.location}};
}

}  // namespace

CUpdateCommand::CUpdateCommand(const Options& options, Ondel::USB::CFactory& factory)
    : m_options(options), m_factory(factory)
{
}

CUpdateCommand::~CUpdateCommand()
{
    m_update.reset();
    platform::SetSleepAllowed(true);
}

int CUpdateCommand::Refuse(int code, const std::string& text, const std::string& reason)
{
    return PrintRefusal(m_options.json, code, text, reason);
}

int CUpdateCommand::Prepare()
{
    if (!m_options.yes && !platform::IsTerminal(platform::StandardStream::Input))
        return Refuse(ToInt(ExitCode::Usage),
                      "velmar-update: stdin is not a terminal, so nobody can confirm: add --yes to update.");
    if (!m_image.Load(m_options.image))
        return Refuse(ToInt(ExitCode::BadImage), m_image.Error());
    m_trust = CheckImageTrust(m_options, m_image);
    if (m_trust.refusal)
        return Refuse(*m_trust.refusal, m_trust.text, m_trust.reason);

    const std::vector<InstrumentInfo> found = ScanInstruments(m_factory);
    const std::string serial = m_options.serials.empty() ? "" : m_options.serials.front();
    std::vector<InstrumentInfo> chosen;
    for (const InstrumentInfo& instrument : found)
        if (serial.empty() || instrument.serial == serial)
            chosen.push_back(instrument);
    // Instruments attached but unusable are named, whether one is updated or none.
    const std::string unidentified = serial.empty() ? UnidentifiedText(m_factory) : std::string();
    if (chosen.empty()) {
        std::string text = serial.empty() ? "ERROR: No " + Name() + " connected."
                                          : "ERROR: No " + Name() + " with serial " + serial + " connected.";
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
    const std::string who =
        Name() + " " + Printable(m_instrument.serial) + " at " + Printable(m_instrument.location);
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
    if (fit == ImageFit::Update && !m_options.yes && !Confirm())
        return Refuse(ToInt(ExitCode::Interrupted), "Nothing was changed.");
    return -1;
}

InstallPolicy CUpdateCommand::Policy() const
{
    return {.reinstall = m_options.reinstall, .allowOlder = m_options.allowOlder};
}

bool CUpdateCommand::Confirm() const
{
    std::fprintf(stderr, "Update now? [y/N] ");
    std::fflush(stderr);
    char answer[16] = {};
    if (!std::fgets(answer, sizeof answer, stdin))
        return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

void CUpdateCommand::Start()
{
    m_progress =
        std::make_unique<CConsoleProgress>(CConsoleProgress::FormFor(m_options.json), m_image.Size());
    platform::SetSleepAllowed(false);  // released when the command goes
    m_update = std::make_unique<CFleetUpdate>(m_factory, m_image, *this, this, DefaultHistoryPath());
    m_update->SetPolicy(Policy());
    // The one instrument chosen: by its serial number, or as the only one attached when it has none.
    const bool named = !m_instrument.serial.empty() && m_instrument.serial != "(unknown)";
    wxString refusal;
    m_running = true;
    if (!m_update->Start(named ? std::vector<std::string>{m_instrument.serial} : std::vector<std::string>{},
                         refusal)) {
        m_running = false;
        const std::string text = refusal.utf8_string();
        Refuse(ToInt(ExitCode::NoInstrument), text);
        CallAfter([] {
            if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
                loop->Exit(ToInt(ExitCode::NoInstrument));
        });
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
void CUpdateCommand::OnMemberFinished(const FleetResult& result)
{
    CallAfter([this, result] { Finish(result); });
}

void CUpdateCommand::Finish(const FleetResult& result)
{
    m_running = false;
    platform::SetSleepAllowed(true);
    NoteLogProblem(*m_progress);
    if (!result.historyError.empty())
        m_progress->Note("velmar-update: warning: the update is not recorded in the history: " +
                         result.historyError);
    const ExitCode code = ExitCodeOf(result);
    if (result.skipped && !m_options.json)
        m_progress->Message(result.text);
    nlohmann::json last = {{"type", "result"},         {"result", ResultWordOf(result)},
                           {"exit_code", ToInt(code)}, {"text", result.text},
                           {"reason", result.reason},  {"duration_s", result.seconds}};
    last.update(InstrumentJson(m_instrument));
    m_progress->Result(last);
    // Success was the course's last text; a failure is repeated on stderr for whoever reads only that.
    if (code != ExitCode::Done)
        std::fprintf(stderr, "%s\n", result.text.c_str());
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->Exit(ToInt(code));
}

void CUpdateCommand::OnInterrupt()
{
    if (!m_running)
        return;
    if (m_interrupts.OnInterrupt(CInterruptPolicy::Clock::now()) == CInterruptPolicy::Action::Warn)
        m_progress->Note(kInterruptWarning);
    else
        m_update->Stop();
}

void CUpdateCommand::OnTerminate()
{
    if (m_running)
        m_update->Stop();
}

void CUpdateCommand::OnManagerError(wxEvent& event)
{
    if (m_update)
        m_update->OnManagerError(static_cast<Ondel::USB::CEvent&>(event).GetText().utf8_string());
}
