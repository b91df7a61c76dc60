#include "fleet/FleetMember.h"

#include "fleet/IFleetObserver.h"
#include "port/PortUSB.h"
#include "update/InstrumentName.h"
#include "update/UpdateEngine.h"
#include "usb/DeviceDescription.h"
#include "usb/DeviceFilter.h"

namespace {

constexpr uint16_t kImageKindUpdate = 4;

}  // namespace

CFleetMember::CFleetMember(Ondel::USB::CFactory* factory, const Ondel::USB::DeviceFilter& binding,
                           wxEvtHandler* owner, const uint8_t* image, uint32_t size, FleetResult identity,
                           IFleetObserver& observer, std::function<void()> finished)
    : m_image(image),
      m_size(size),
      m_result(std::move(identity)),
      m_observer(observer),
      m_finished(std::move(finished))
{
    m_name = binding.serial.empty() ? m_result.location : m_result.serial;
    m_port = std::make_unique<Ondel::Port::CPortUSB>(factory, binding, owner, false);
    m_engine = std::make_unique<CUpdateEngine>(this, m_port.get(), this);
    if (!m_engine->ValidateImage(image, size))
        Finish(false);
    else
        wxTimer::Start(kConnectTimeoutMs, wxTIMER_ONE_SHOT);
}

CFleetMember::~CFleetMember()
{
    Stop();
    m_engine.reset();
    m_port.reset();
}

void CFleetMember::ShowProgress(int percent)
{
    if (!m_done)
        m_observer.OnMemberProgress(m_name, percent);
}

void CFleetMember::ShowMessage(const wxString& text)
{
    if (m_done)
        return;
    m_lastText = text;
    m_observer.OnMemberMessage(m_name, text);
    Follow();
    // A transfer that failed reports first and fails the engine right after, without a text of its own.
    m_deferred.CallAfter([this] {
        if (!m_done)
            Follow();
    });
}

void CFleetMember::ShowStatus(const wxString& text)
{
    ShowMessage(text);
}

// The engine has read the instrument's versions: its update starts, once the engine's handler has returned.
void CFleetMember::EnableUpdate(bool enable)
{
    if (enable && !m_started && !m_done)
        m_deferred.CallAfter([this] { Start(); });
}

void CFleetMember::Start()
{
    if (m_started || m_done || m_engine->GetState() != CUpdateEngine::Idle)
        return;
    m_started = true;
    wxTimer::Stop();
    m_startTime = std::chrono::steady_clock::now();
    if (const Ondel::USB::CDeviceDescription* description = m_port->GetDescription();
        description && description->GetImageKind() != kImageKindUpdate) {
        m_result.fromVersion = description->GetVersion();
        m_result.fromBuild = description->GetBuild();
    }
    if (!m_engine->StartUpdate(m_image, m_size))
        Finish(false);
}

// After each report: a failed engine (also while it reads the versions, before the update starts), or a
// broken transfer (which leaves the engine waiting in Transferring), ends this member; an instrument that
// left the bus to reboot must come back within the time-out.
void CFleetMember::Follow()
{
    const CUpdateEngine::State state = m_engine->GetState();
    const CITProtocol* transfer = m_engine->GetTransfer();
    const bool broken =
        state == CUpdateEngine::Transferring && transfer && transfer->GetState() == CITProtocol::Broken;
    if (state == CUpdateEngine::Failed || broken) {
        Finish(false);
        return;
    }
    if (!m_started)
        return;  // the connect time-out runs
    const bool away = state == CUpdateEngine::WaitUpdateMode || state == CUpdateEngine::WaitRestart;
    if (away && !IsRunning())
        wxTimer::Start(kReturnTimeoutMs, wxTIMER_ONE_SHOT);
    else if (!away && IsRunning())
        wxTimer::Stop();
}

void CFleetMember::OnUpdateCompleted()
{
    Finish(true);
}

// The engine has shown why the update failed; that text is this member's result.
void CFleetMember::OnUpdateFailed()
{
    Finish(false);
}

void CFleetMember::Interrupt()
{
    if (m_done)
        return;
    m_result.interrupted = true;
    m_lastText = wxString::Format("Stopped. The %s may be left in its update firmware; run the update again.",
                                  kInstrumentName);
    Finish(false);
    // Settled first, so that whatever the engine reports as it goes is not taken for its course.
    m_engine.reset();
    m_port.reset();
}

void CFleetMember::Notify()
{
    if (m_done)
        return;
    if (!m_started) {
        ShowMessage(wxString::Format("ERROR: No %s connected.", kInstrumentName));
        Finish(false);
        return;
    }
    const CUpdateEngine::State state = m_engine->GetState();
    if (state != CUpdateEngine::WaitUpdateMode && state != CUpdateEngine::WaitRestart)
        return;
    ShowMessage(wxString::Format("ERROR: %s did not come back after its reboot.", kInstrumentName));
    Finish(false);
}

void CFleetMember::Finish(bool updated)
{
    if (m_done)
        return;
    m_done = true;
    wxTimer::Stop();
    m_result.updated = updated;
    m_result.text = m_lastText.ToStdString();
    if (m_started)
        m_result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_startTime).count();
    m_observer.OnMemberFinished(m_result);
    if (m_finished)
        m_finished();
}
