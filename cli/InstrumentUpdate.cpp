/*
 * Drives one instrument through a whole update as a small state machine on the event loop. Start
 * opens a port and an engine and waits in Connecting; EnableUpdate moves it to Updating through
 * BeginUpdate, and every ending goes through Finish, which writes the history and tells the owner.
 * The engine calls back through the Show and OnUpdate methods, often from inside its own calls, so
 * work that depends on its final state is queued with CallAfter. One watchdog timer bounds both
 * stages, with a different limit in each.
 */
#include "cli/InstrumentUpdate.h"

#include <cstdio>

#include "cli/ConsoleProgress.h"
#include "cli/OsImage.h"
#include "history/HistoryFile.h"
#include "port/PortUSB.h"
#include "update/FormatVersion.h"
#include "update/InstrumentName.h"
#include "update/UpdateEngine.h"
#include "usb/DeviceFilter.h"
#include "usb/Factory.h"

namespace {

constexpr const char* kCompleted = "Update completed successfully.";

std::string Utf8(const wxString& text)
{
    return text.utf8_string();
}

// Whole seconds for the history's time stamps; the cast drops the fraction, so 12.9 s becomes 12.
int64_t EpochSeconds(std::chrono::system_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

CInstrumentUpdate::CInstrumentUpdate(Ondel::USB::CFactory& factory, const InstrumentInfo& instrument,
                                     COsImage& image, CConsoleProgress& progress, std::string historyPath,
                                     Finished finished)
    : m_factory(factory),
      m_instrument(instrument),
      m_image(image),
      m_progress(progress),
      m_historyPath(std::move(historyPath)),
      m_finished(std::move(finished)),
      m_watchdog(this)
{
    Bind(wxEVT_TIMER, &CInstrumentUpdate::OnWatchdog, this);
}

// The engine leaves the port first; the port's stream closes its device through the factory's manager.
CInstrumentUpdate::~CInstrumentUpdate()
{
    // The timer stops first, so it cannot fire into an object half taken down. The engine was
    // given a raw pointer to the port and so has to go before it.
    m_watchdog.Stop();
    m_engine.reset();
    m_port.reset();
}

void CInstrumentUpdate::Start()
{
    m_start = std::chrono::system_clock::now();
    m_stage = Stage::Connecting;
    Ondel::USB::DeviceFilter filter(kInstrumentProductType, kInstrumentMainInterface);
    filter.serial = m_instrument.serial;  // the instrument comes back with it after each reboot
    m_port = std::make_unique<Ondel::Port::CPortUSB>(&m_factory, filter, this, false);
    m_engine = std::make_unique<CUpdateEngine>(this, m_port.get(), this);
    // Nothing is started here yet: the engine reports through EnableUpdate when the instrument can
    // be updated, and the connect limit covers the wait until then.
    m_engine->ValidateImage(m_image.Data(), m_image.Size());
    Rearm(kConnectLimit);
}

void CInstrumentUpdate::Stop()
{
    if (m_stage == Stage::Ended)
        return;
    // Engine before port, as in the destructor. This is the one ending that releases them at once;
    // the others leave them to the destructor, because Finish may then be running inside a call of
    // the engine.
    m_engine.reset();
    m_port.reset();
    Finish(ExitCode::Interrupted, "Stopped. The " + std::string(kInstrumentName) +
                                      " may be left in its update firmware; run the update again.");
}

void CInstrumentUpdate::OnManagerError(const std::string& text)
{
    m_managerError = text;
}

double CInstrumentUpdate::GetSeconds() const
{
    // Counts on while the update runs and stands still once it has ended, at the time Finish
    // noted.
    const auto end = m_stage == Stage::Ended ? m_end : std::chrono::system_clock::now();
    return std::chrono::duration<double>(end - m_start).count();
}

void CInstrumentUpdate::ShowProgress(int percent)
{
    if (m_stage == Stage::Ended)
        return;
    m_progress.Progress(percent);
    // Progress pushes the silence limit back only while updating. In Connecting the 20 s run from
    // Start, whatever the engine reports meanwhile.
    if (m_stage == Stage::Updating)
        Rearm(kSilenceLimit);
}

void CInstrumentUpdate::ShowMessage(const wxString& text)
{
    if (m_stage == Stage::Ended)
        return;
    const std::string message = Utf8(text);
    // Keeps the latest text that explains a failure, since the engine's Failed state carries none;
    // CheckEngine and OnUpdateFailed end the update with it. A text counts when it starts with
    // "ERROR: " or contains "State seems broken" anywhere.
    if (message.rfind("ERROR: ", 0) == 0 || message.find("State seems broken") != std::string::npos)
        m_lastError = message;
    m_progress.Message(message);
    if (m_stage == Stage::Updating)
        Rearm(kSilenceLimit);
    // The engine enters Failed right after some of its texts: look once it has returned.
    CallAfter(&CInstrumentUpdate::CheckEngine);
}

void CInstrumentUpdate::ShowStatus(const wxString& text)
{
    if (m_stage == Stage::Ended)
        return;
    const std::string status = Utf8(text);
    if (status.rfind("ERROR: ", 0) == 0)
        m_lastError = status;
    // A status text does not rearm the watchdog; only progress and messages do.
    m_progress.Status(status);
    CallAfter(&CInstrumentUpdate::CheckEngine);
}

// The engine has read the instrument's versions: the update starts, as on a press of the button.
void CInstrumentUpdate::EnableUpdate(bool enable)
{
    // Queued, so that StartUpdate is not called from within the engine's own callback.
    if (enable && m_stage == Stage::Connecting)
        CallAfter(&CInstrumentUpdate::BeginUpdate);
}

void CInstrumentUpdate::BeginUpdate()
{
    // EnableUpdate may have queued this more than once, or the update may have ended before it
    // ran; only the first call still finds Connecting.
    if (m_stage != Stage::Connecting)
        return;
    m_stage = Stage::Updating;
    Rearm(kSilenceLimit);
    // If the engine has already ended the update during this call, the guard in Finish keeps that
    // first result and text.
    if (!m_engine->StartUpdate(m_image.Data(), m_image.Size()))
        Finish(ExitCode::UpdateFailed,
               m_lastError.empty() ? "ERROR: The update did not start." : m_lastError);
}

void CInstrumentUpdate::CheckEngine()
{
    // Reading the versions can fail as well (a query that times out): then the update never starts.
    const bool running = m_stage == Stage::Connecting || m_stage == Stage::Updating;
    // Runs from the event loop, after the engine has returned. It is the way a failure in
    // Connecting gets noticed, since OnUpdateFailed acts only in Updating. The engine is tested
    // because Stop may have reset it after the call was queued.
    if (running && m_engine && m_engine->GetState() == CUpdateEngine::Failed)
        Finish(ExitCode::UpdateFailed, m_lastError.empty() ? "ERROR: The update failed." : m_lastError);
}

void CInstrumentUpdate::OnUpdateCompleted()
{
    if (m_stage == Stage::Updating)
        Finish(ExitCode::Done, kCompleted);
}

// The engine has shown why; that text ends the update.
void CInstrumentUpdate::OnUpdateFailed()
{
    if (m_stage == Stage::Updating)
        Finish(ExitCode::UpdateFailed, m_lastError.empty() ? "ERROR: The update failed." : m_lastError);
}

void CInstrumentUpdate::Rearm(std::chrono::seconds limit)
{
    // StartOnce restarts a running timer, so each call replaces the old deadline: with
    // kSilenceLimit the next one is 90000 ms from now.
    m_watchdog.StartOnce(static_cast<int>(std::chrono::milliseconds(limit).count()));
}

void CInstrumentUpdate::OnWatchdog(wxTimerEvent&)
{
    if (m_stage == Stage::Connecting) {
        // A USB failure heard meanwhile is added in brackets, as it may be why the instrument
        // never opened.
        const std::string why = m_managerError.empty() ? "" : " (" + m_managerError + ")";
        Finish(ExitCode::NoInstrument, "ERROR: No " + std::string(kInstrumentName) + " connected." + why);
    } else if (m_stage == Stage::Updating) {
        Finish(ExitCode::UpdateFailed, "ERROR: Timeout: No reply from synth");
    }
}

void CInstrumentUpdate::Finish(ExitCode result, const std::string& text)
{
    // Only the first ending counts; later ones change neither the result nor the history.
    if (m_stage == Stage::Ended)
        return;
    m_watchdog.Stop();
    // The end time is set before the stage, because GetSeconds reads m_end as soon as the stage is
    // Ended. WriteHistory comes after both, and after the result and text it records.
    m_end = std::chrono::system_clock::now();
    m_stage = Stage::Ended;
    m_result = result;
    m_text = text;
    WriteHistory();
    // Never from inside the engine's own call: the owner may delete this object when told.
    CallAfter([this] { m_finished(*this); });
}

void CInstrumentUpdate::WriteHistory()
{
    HistoryRecord record;
    record.start = UtcTimestamp(EpochSeconds(m_start));
    record.end = UtcTimestamp(EpochSeconds(m_end));
    record.serial = m_instrument.serial;
    record.location = m_instrument.location;
    // The version found by the scan before the update, marked when it belongs to the update
    // firmware and not to the OS.
    record.versionBefore =
        m_instrument.updateFirmware
            ? "update firmware " + Utf8(FormatVersion(m_instrument.version, m_instrument.build))
            : Utf8(FormatVersion(m_instrument.version, m_instrument.build));
    const std::string imageVersion = Utf8(FormatVersion(m_image.Version(), m_image.Build()));
    // Left empty unless the update is done, since what the instrument runs after a failure or a
    // stop is not known here.
    record.versionAfter = m_result == ExitCode::Done ? imageVersion : "";
    record.imageVersion = imageVersion;
    record.imageBuild = m_image.Build();
    record.imageSource = m_image.Source();
    record.imageSha256 = m_image.Sha256();
    record.result = m_result == ExitCode::Done          ? "done"
                    : m_result == ExitCode::Interrupted ? "interrupted"
                                                        : "failed";
    record.text = m_text;
    // Taken from the clock's own times and not from the stamps: from 10.2 s to 11.9 s the stamps
    // are 1 s apart, but the duration is 1.7 s.
    record.durationSeconds = std::chrono::duration<double>(m_end - m_start).count();
    std::string error;
    // A history that cannot be written is only noted; the result of the update stays as it is.
    if (!AppendHistory(m_historyPath, record, error))
        m_progress.Note("velmar-update: warning: the update is not recorded in the history: " + error);
}
