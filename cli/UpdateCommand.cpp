#include "cli/UpdateCommand.h"

#include <cstdio>
#include <cstring>

#include <wx/evtloop.h>

#include "cli/ExitCode.h"
#include "cli/InstrumentUpdate.h"
#include "cli/JsonLine.h"
#include "cli/ListCommand.h"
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

int CUpdateCommand::Refuse(int code, const std::string& text)
{
    if (m_options.json)
        PrintJsonLine({{"type", "result"}, {"result", "refused"}, {"exit_code", code}, {"text", text}});
    std::fprintf(stderr, "%s\n", text.c_str());
    return code;
}

int CUpdateCommand::Prepare()
{
    if (!m_options.yes && !platform::IsTerminal(platform::StandardStream::Input))
        return Refuse(ToInt(ExitCode::Usage),
                      "velmar-update: stdin is not a terminal, so nobody can confirm: add --yes to update.");
    if (!m_image.Load(m_options.image))
        return Refuse(ToInt(ExitCode::BadImage), m_image.Error());

    const std::vector<InstrumentInfo> found = ScanInstruments(m_factory);
    const std::string serial = m_options.serials.empty() ? "" : m_options.serials.front();
    std::vector<InstrumentInfo> chosen;
    for (const InstrumentInfo& instrument : found)
        if (serial.empty() || instrument.serial == serial)
            chosen.push_back(instrument);
    if (chosen.empty()) {
        const std::string text = serial.empty()
                                     ? "ERROR: No " + Name() + " connected."
                                     : "ERROR: No " + Name() + " with serial " + serial + " connected.";
        return Refuse(ToInt(ExitCode::NoInstrument), text);
    }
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
    const std::string plan = "Updating the " + Name() + " " + m_instrument.serial + " at " +
                             m_instrument.location + ": " + from + " -> OS " + to +
                             " (image: " + m_image.Source() + ")";
    if (m_options.json) {
        nlohmann::json start = {
            {"type", "start"},
            {"firmware", m_instrument.updateFirmware ? "update" : "os"},
            {"from", FormatVersion(m_instrument.version, m_instrument.build).utf8_string()},
            {"to", to},
            {"image", m_image.Source()},
            {"image_sha256", m_image.Sha256()}};
        start.update(InstrumentJson(m_instrument));
        PrintJsonLine(start);
    } else {
        std::printf("%s\n", plan.c_str());
        std::fflush(stdout);
    }
    if (!m_options.yes && !Confirm())
        return Refuse(ToInt(ExitCode::Interrupted), "Nothing was changed.");
    return -1;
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
    m_update = std::make_unique<CInstrumentUpdate>(m_factory, m_instrument, m_image, *m_progress,
                                                   DefaultHistoryPath(),
                                                   [this](CInstrumentUpdate& update) { OnFinished(update); });
    m_update->Start();
}

void CUpdateCommand::OnFinished(CInstrumentUpdate& update)
{
    platform::SetSleepAllowed(true);
    const ExitCode code = update.GetResult();
    const char* result = code == ExitCode::Done          ? "done"
                         : code == ExitCode::Interrupted ? "interrupted"
                                                         : "failed";
    nlohmann::json last = {{"type", "result"},
                           {"result", result},
                           {"exit_code", ToInt(code)},
                           {"text", update.GetText()},
                           {"duration_s", update.GetSeconds()}};
    last.update(InstrumentJson(update.GetInstrument()));
    m_progress->Result(last);
    // Success was the course's last text; a failure is repeated on stderr for whoever reads only that.
    if (code != ExitCode::Done)
        std::fprintf(stderr, "%s\n", update.GetText().c_str());
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        loop->Exit(ToInt(code));
}

void CUpdateCommand::OnInterrupt()
{
    if (!m_update || m_update->GetStage() == CInstrumentUpdate::Stage::Ended)
        return;
    if (m_interrupts.OnInterrupt(CInterruptPolicy::Clock::now()) == CInterruptPolicy::Action::Warn)
        m_progress->Note(kInterruptWarning);
    else
        m_update->Stop();
}

void CUpdateCommand::OnTerminate()
{
    if (m_update)
        m_update->Stop();
}

void CUpdateCommand::OnManagerError(wxEvent& event)
{
    if (m_update)
        m_update->OnManagerError(static_cast<Ondel::USB::CEvent&>(event).GetText().utf8_string());
}
