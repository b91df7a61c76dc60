#include "update/UpdateSession.h"

#include "history/HistoryFile.h"
#include "log/Log.h"
#include "port/PortUSB.h"
#include "update/InstrumentName.h"
#include "update/OsImage.h"
#include "update/UpdateRecord.h"
#include "usb/DeviceDescription.h"
#include "usb/DeviceFilter.h"

namespace {

// The instrument's main interface.
constexpr int32_t kInstrumentProductType = 32;
constexpr int32_t kMainInterface = 0;
constexpr uint16_t kImageKindUpdate = 4;

Ondel::USB::DeviceFilter FilterFor(const CUpdateSession::Binding& binding)
{
    Ondel::USB::DeviceFilter filter(kInstrumentProductType, kMainInterface);
    // The instrument comes back with its serial number after each reboot, where it is plugged in.
    filter.serial = binding.serial;
    filter.path = binding.location;
    return filter;
}

}  // namespace

CUpdateSession::CUpdateSession(Ondel::USB::CFactory* factory, const Binding& binding, wxEvtHandler* owner,
                               const COsImage& image, const UpdateLimits& limits, Begin begin,
                               IProgress* view, IUpdateCompletion* completion, std::string historyPath)
    : m_image(image),
      m_limits(limits),
      m_begin(begin),
      m_view(view),
      m_completion(completion),
      m_historyPath(std::move(historyPath)),
      m_name(binding.serial.empty() ? binding.location : binding.serial),
      m_limit(this)
{
    Bind(wxEVT_TIMER, &CUpdateSession::OnLimit, this);
    m_outcome.serial = binding.serial;
    m_outcome.location = binding.location;
    m_outcome.toVersion = image.Version();
    m_outcome.toBuild = image.Build();
    m_outcome.start = std::chrono::system_clock::now();
    m_port = std::make_unique<Ondel::Port::CPortUSB>(factory, FilterFor(binding), owner, false);
    m_port->StartRecording();  // every update's conversation goes into the run's recording
    m_engine = std::make_unique<CUpdateEngine>(this, m_port.get(), this, m_name);
    m_engine->SetStateListener([this](CUpdateEngine::State state) { OnEngineState(state); });
    m_engine->SetComingBackListener([this](bool comingBack) { OnComingBack(comingBack); });
    const bool sound = m_engine->UseImage(image);
    if (m_begin != Begin::WhenReady)
        return;
    if (!sound)
        End(UpdateResult::Failed, image.Error(), UpdateReason::NotStarted);
    else
        StartWatch(Watch::Connect, m_limits.connect);
}

// The engine leaves the port first; the port's stream closes its device through the factory's manager.
CUpdateSession::~CUpdateSession()
{
    m_limit.Stop();
    Release();
}

bool CUpdateSession::StartUpdate()
{
    if (m_begin == Begin::WhenReady && (m_started || m_ended))
        return false;
    if (!m_engine)
        return false;
    // The window runs one update after another on its one session.
    m_started = true;
    m_ended = false;
    m_lastText.clear();
    StopWatch();
    TakeIdentity();
    vlog::Info("session {}: update starts", m_name);
    m_awake = std::make_unique<platform::CKeepAwake>();
    if (m_engine->StartUpdate(m_image.Data(), m_image.Size()))
        return true;
    End(UpdateResult::Failed, m_lastText.empty() ? "ERROR: The update did not start." : m_lastText,
        UpdateReason::NotStarted);
    return false;
}

// Who is being updated, from what: the outcome's first half.
void CUpdateSession::TakeIdentity()
{
    m_outcome.start = std::chrono::system_clock::now();
    const Ondel::USB::CDeviceDescription* description = m_port ? m_port->GetDescription() : nullptr;
    // Without a description the serial and location set earlier stay, at first those of the
    // binding.
    if (description == nullptr)
        return;
    m_outcome.serial = description->GetSerialNumber();
    m_outcome.location = description->GetLocation();
    m_outcome.fromUpdateFirmware = description->GetImageKind() == kImageKindUpdate;
    m_outcome.fromVersion = description->GetVersion();
    m_outcome.fromBuild = description->GetBuild();
}

void CUpdateSession::Interrupt(const std::string& text)
{
    if (m_ended || (m_begin == Begin::OnRequest && !m_started))
        return;
    End(UpdateResult::Interrupted, text, UpdateReason::Interrupted);
    Release();
}

void CUpdateSession::ShowProgress(int percent)
{
    if (m_view != nullptr && !Quiet())
        m_view->ShowProgress(percent);
}

void CUpdateSession::ShowMessage(const wxString& text)
{
    vlog::Info("session {}: message: {}", m_name, text.utf8_string());
    // Kept even without a view: StartUpdate uses it as the outcome's text when the engine refuses.
    m_lastText = text.utf8_string();
    if (m_view != nullptr && !Quiet())
        m_view->ShowMessage(text);
}

void CUpdateSession::ShowStatus(const wxString& text)
{
    vlog::Info("session {}: status: {}", m_name, text.utf8_string());
    m_lastText = text.utf8_string();
    if (m_view != nullptr && !Quiet())
        m_view->ShowStatus(text);
}

void CUpdateSession::ShowOsInfo(const wxString& text)
{
    if (m_view != nullptr)
        m_view->ShowOsInfo(text);
}

// The engine has read the instrument's versions: without a person to press Update, the update starts, once
// the engine's handler has returned.
void CUpdateSession::EnableUpdate(bool enable)
{
    if (m_view != nullptr && !Quiet())
        m_view->EnableUpdate(enable);
    if (enable && m_begin == Begin::WhenReady && !m_started && !m_ended)
        CallAfter([this] {
            // Tested again because the session may have ended or started since the call was
            // queued. If two calls were queued, the first sets m_started and the second does
            // nothing.
            if (!m_started && !m_ended && m_engine && m_engine->GetState() == CUpdateEngine::Idle)
                StartUpdate();
        });
}

void CUpdateSession::OnUpdateEnded(const UpdateOutcome& outcome)
{
    if (m_ended)
        return;
    // A read or write failing may be the instrument leaving: its removal, if it comes, says so better.
    if (outcome.reason == UpdateReason::PortError && m_limits.lostContact.count() > 0) {
        m_pending = outcome;
        StartWatch(Watch::LostContact, m_limits.lostContact);
        return;
    }
    End(outcome.result, outcome.text, outcome.reason);
}

// Without a person to look, an instrument whose versions cannot be read ends the session: its update could
// never start.
void CUpdateSession::OnReadFailed(const UpdateOutcome& failure)
{
    if (m_begin == Begin::WhenReady && !m_ended)
        End(failure.result, failure.text, failure.reason);
}

void CUpdateSession::OnInstrumentLeft(const UpdateOutcome& lost)
{
    if (m_watch == Watch::LostContact && !m_ended)
        End(UpdateResult::Failed, lost.text, UpdateReason::LostContact);
}

// Only the waits no request guards are timed here: a reboot requested and the instrument away.
void CUpdateSession::OnEngineState(CUpdateEngine::State state)
{
    if (!m_started || m_ended)
        return;
    switch (state) {
    case CUpdateEngine::RebootRequested:
    case CUpdateEngine::Restarting: StartWatch(Watch::Leave, m_limits.leave); break;
    default:
        if (m_watch == Watch::Leave)
            StopWatch();
        break;
    }
}

// The return from a reboot is timed from the instrument's leaving until the tool asks it to change
// something: an instrument that leaves once more meanwhile must still be back within the one limit.
void CUpdateSession::OnComingBack(bool comingBack)
{
    if (!m_started || m_ended)
        return;
    if (comingBack && m_watch != Watch::ComeBack)
        StartWatch(Watch::ComeBack, m_limits.comeBack);
    else if (!comingBack && m_watch == Watch::ComeBack)
        StopWatch();
}

void CUpdateSession::StartWatch(Watch watch, UpdateLimits::Ms limit)
{
    // There is one timer, so a new watch replaces the old one, even when the new limit is zero and
    // nothing is timed.
    StopWatch();
    if (limit.count() <= 0)
        return;
    m_watch = watch;
    vlog::Debug("session {}: {} limit {} ms", m_name, WatchName(watch), limit.count());
    m_limit.StartOnce(static_cast<int>(limit.count()));
}

void CUpdateSession::StopWatch()
{
    m_limit.Stop();
    m_watch = Watch::None;
}

// Makes the current limit run out at once, through the same handler as the timer; without a watch
// it does nothing. The timer is stopped first so that it cannot fire for the same watch again.
void CUpdateSession::ExpireLimit()
{
    if (m_watch == Watch::None)
        return;
    m_limit.Stop();
    wxTimerEvent event(m_limit);
    OnLimit(event);
}

void CUpdateSession::OnLimit(wxTimerEvent&)
{
    const Watch watch = m_watch;
    m_watch = Watch::None;
    vlog::Warn("session {}: the {} limit ran out", m_name, WatchName(watch));
    switch (watch) {
    case Watch::None: break;
    case Watch::Connect: {
        const std::string why = m_managerError.empty() ? "" : " (" + m_managerError + ")";
        GiveUp(NotConnectedText() + why, UpdateReason::NoInstrument);
        break;
    }
    case Watch::Leave: GiveUp(NoRebootText(), UpdateReason::NoReboot); break;
    case Watch::ComeBack: GiveUp(NotReturnedText(), UpdateReason::NotReturned); break;
    case Watch::LostContact: End(m_pending.result, m_pending.text, m_pending.reason); break;
    }
}

// A limit ran out, or the instrument can no longer be told apart: the user reads why, the outcome says it,
// and the engine is stopped where it is so that nothing more is asked of the instrument.
void CUpdateSession::GiveUp(const std::string& text, UpdateReason why)
{
    if (m_ended)
        return;
    ShowMessage(wxString::FromUTF8(text));
    End(UpdateResult::Failed, text, why);
    Release();
}

void CUpdateSession::End(UpdateResult result, const std::string& text, UpdateReason why)
{
    if (m_ended)
        return;
    m_ended = true;
    StopWatch();
    m_outcome.result = result;
    m_outcome.text = text;
    m_outcome.reason = why;
    m_outcome.end = std::chrono::system_clock::now();
    if (!m_started)
        m_outcome.start = m_outcome.end;  // nothing ran: no time to count
    m_awake.reset();                      // the computer may sleep again
    vlog::Info("session {}: {} ({}): {}", m_name, ResultName(result), ReasonName(why), text);
    if (m_started)
        Record();
    if (m_completion != nullptr)
        m_completion->OnUpdateEnded(m_outcome);
}

// A history that cannot be written never stops an update: the reason is kept for the front end.
void CUpdateSession::Record()
{
    m_outcome.historyError.clear();
    if (m_historyPath.empty())
        return;
    if (!AppendHistory(m_historyPath, MakeHistoryRecord(m_outcome, m_image), m_outcome.historyError))
        vlog::Warn("session {}: not recorded in the history: {}", m_name, m_outcome.historyError);
}

// Both pointers are null afterwards, which StartUpdate and the queued start test for; a second
// call, as from the destructor after GiveUp, changes nothing.
void CUpdateSession::Release()
{
    m_engine.reset();
    m_port.reset();
}

const char* CUpdateSession::WatchName(Watch watch)
{
    switch (watch) {
    case Watch::None: return "none";
    case Watch::Connect: return "connect";
    case Watch::Leave: return "leave";
    case Watch::ComeBack: return "come-back";
    case Watch::LostContact: return "lost-contact";
    }
    return "none";
}

std::string CUpdateSession::NotConnectedText()
{
    return std::string("ERROR: No ") + kInstrumentName + " connected.";
}

std::string CUpdateSession::NoRebootText()
{
    return std::string("ERROR: ") + kInstrumentName + " did not restart when asked to.";
}

std::string CUpdateSession::NotReturnedText()
{
    return std::string("ERROR: ") + kInstrumentName + " did not come back after its reboot.";
}

std::string CUpdateSession::DuplicateSerialText(const std::string& serial)
{
    return "ERROR: Two instruments have the serial number " + serial + ". Unplug one of them and try again.";
}
