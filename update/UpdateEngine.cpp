#include "update/UpdateEngine.h"

#include "port/DevicePort.h"
#include "protocol/PortBase.h"
#include "update/FormatVersion.h"
#include "update/IProgress.h"
#include "update/IUpdateCompletion.h"
#include "update/ImageRegionTable.h"
#include "update/InstrumentName.h"
#include "update/LeavingBusError.h"
#include "update/OsImage.h"
#include "update/UpdateLimits.h"
#include "usb/DeviceDescription.h"

#include <algorithm>

using namespace Tavik::Protocol::Ctrl;

namespace {

Tavik::Port::CPortBase* FramePort(Ondel::Port::IDevicePort* port)
{
    return port != nullptr ? port->GetFramePort() : nullptr;
}

}  // namespace

CUpdateEngine::CUpdateEngine(IProgress* progress, Ondel::Port::IDevicePort* port,
                             IUpdateCompletion* completion, const std::string& name)
    : CCtrlBase(FramePort(port)), m_progress(progress), m_port(port), m_completion(completion)
{
    SetName(name);
    // An OnOpen during registration finds Failed and leaves the instrument unasked.
    m_state = Failed;
    if (m_port != nullptr)
        m_port->GetFramePort()->Register(this);
    m_state = Idle;
}

CUpdateEngine::~CUpdateEngine()
{
    if (m_port != nullptr)
        m_port->GetFramePort()->Unregister(this);
}

bool CUpdateEngine::ValidateImage(const uint8_t* data, uint32_t size)
{
    COsImage image;
    image.Borrow(data, size, "given");
    return UseImage(image);
}

bool CUpdateEngine::UseImage(const COsImage& image)
{
    image.Report(m_progress);
    if (!image.IsValid())
        return false;
    m_imageVersion = image.Version();
    m_imageBuild = image.Build();
    m_validData = image.Data();
    m_validSize = image.Size();
    return true;
}

void CUpdateEngine::SetName(const std::string& name)
{
    m_name = name.empty() ? std::string("engine") : "engine " + name;
    m_state.SetMachine(m_name);
}

void CUpdateEngine::SetStateListener(std::function<void(State)> listener)
{
    m_state.Listen(std::move(listener));
}

void CUpdateEngine::SetComingBackListener(std::function<void(bool)> listener)
{
    m_comingBackListener = std::move(listener);
}

void CUpdateEngine::SetComingBack(bool comingBack)
{
    if (m_comingBack == comingBack)
        return;
    m_comingBack = comingBack;
    vlog::Info("{}: {}", m_name,
               comingBack ? "the instrument is coming back from its reboot" : "the instrument is back");
    if (m_comingBackListener)
        m_comingBackListener(comingBack);
}

wxString CUpdateEngine::FormatVersion(uint16_t version, uint16_t build)
{
    return ::FormatVersion(version, build);
}

bool CUpdateEngine::PrepareBuffer()
{
    if (m_state != Idle) {
        Message("Cannot process files if not idle.");
        return false;
    }
    if (m_port == nullptr || !m_port->IsOpen()) {
        Message(wxString::Format("ERROR: No %s connected.", kInstrumentName));
        return false;
    }
    // The last update's client builds its requests in the buffer being replaced: it goes first.
    m_transfer.reset();
    // The device's largest frame only limits how much of the engine's own buffer a request may fill.
    const int32_t frame = m_port->GetFramePort()->GetMaxFrameSize();
    m_bufferSize = frame > 0 ? std::min(uint32_t(frame), kBufferCapacity) : 0;
    return true;
}

bool CUpdateEngine::StartUpdate(const uint8_t* data, uint32_t size)
{
    if (!PrepareBuffer())
        return false;
    ImageRegionTable regions;
    regions.Parse(data, size);
    if (!regions.IsValid()) {
        Status("ERROR: CAB-file header is invalid.");
        Message("ERROR: CAB-file header is invalid.");
        return false;
    }
    // Without a validated image there is nothing sound to send and no version to check the result with.
    if (data != m_validData || size != m_validSize) {
        Status("ERROR: The OS image did not validate. Update is not possible.");
        Message("ERROR: The OS image did not validate. Update is not possible.");
        return false;
    }
    // Taken only now: a refused call must not replace the image of an update already under way.
    m_imageData = data;
    m_imageSize = size;
    m_rebootCount = 0;
    SetComingBack(false);
    QueryVersion();
    return true;
}

void CUpdateEngine::OnOpen()
{
    const Ondel::USB::CDeviceDescription* description =
        m_port != nullptr ? m_port->GetDescription() : nullptr;
    if (description != nullptr)
        OnConnected(description->GetVersion(), description->GetBuild());
    else
        OnConnected(kVersionUnread, kVersionUnread);
}

void CUpdateEngine::OnClose()
{
    OnDisconnected();
}

void CUpdateEngine::OnConnected(uint16_t version, uint16_t build)
{
    switch (m_state) {
    case Idle:
        PrepareBuffer();
        QueryVersionSpec(CQryVersionSpec::kComponentOs, WaitOsVersion);
        break;
    case WaitUpdateMode: QueryVersion(); break;
    case WaitRestart: CompleteRestart(version, build); break;
    default: EnterFailed(UpdateReason::BrokenState, m_lastText); break;
    }
}

void CUpdateEngine::CompleteRestart(uint16_t version, uint16_t build)
{
    SetComingBack(false);
    // 0xFFFF.0xFFFF is what the USB layer lists when the instrument did not tell its version: never a match,
    // whatever the image says.
    const bool unreadable = version == kVersionUnread && build == kVersionUnread;
    if (unreadable || version != m_imageVersion || build != m_imageBuild) {
        Fail(wxString::Format("ERROR: Update seems to have failed. %s has version %u, build %u",
                              ProductName(), unsigned(version), unsigned(build)),
             UpdateReason::VersionMismatch);
        return;
    }
    const wxString done = "Update completed successfully.";
    Message(done);
    m_state = Idle;
    Report(UpdateResult::Done, done, UpdateReason::Done, true);
}

void CUpdateEngine::OnDisconnected()
{
    const bool described = m_port != nullptr && m_port->GetDescription() != nullptr;
    switch (m_state) {
    case Idle:
        if (described)
            Message(wxString::Format("%s disconnected.", ProductName()));
        else
            Message(wxString::Format("Please connect your %s to the USB port.", kInstrumentName));
        if (m_progress != nullptr)
            m_progress->EnableUpdate(false);
        break;
    case RebootRequested:
        Message("Rebooting to update mode...");
        m_state = WaitUpdateMode;
        SetComingBack(true);
        break;
    case Restarting:
        Message("Waiting for reboot to complete...");
        m_state = WaitRestart;
        SetComingBack(true);
        break;
    case WaitUpdateMode:
    case WaitRestart:
        // Gone again before it was opened and heard.
        vlog::Info("{}: the instrument left the bus again while coming back", m_name);
        break;
    case WaitMode:
    case WaitProtocols:
    case StartingTransfer:
    case Transferring:
        if (m_comingBack) {
            FollowBounce();
            break;
        }
        [[fallthrough]];
    default: {
        const bool ended = m_state == Failed;
        const wxString lost = LostProductName();
        const wxString text = lost.empty() ? wxString("ERROR: Lost contact with instrument")
                                           : wxString::Format("ERROR: Lost contact with %s.", lost);
        Message(text);
        if (!ended) {
            EnterFailed(UpdateReason::LostContact, text);
        } else if (m_completion != nullptr) {
            // The update ended already (a port error on the way out): its owner may want the better text.
            UpdateOutcome outcome;
            outcome.text = text.utf8_string();
            outcome.reason = UpdateReason::LostContact;
            m_completion->OnInstrumentLeft(outcome);
        }
        break;
    }
    }
}

void CUpdateEngine::FollowBounce()
{
    vlog::Info("{}: the instrument left the bus again before it was asked to change anything: waiting for it",
               m_name);
    StopTimeout();
    // The transfer has asked nothing that changes the instrument; the next return starts a new one.
    m_transfer.reset();
    // Back from a reboot into the update firmware, whatever it answered before: another return in its OS
    // is one too many.
    m_rebootCount = 1;
    Message("Rebooting to update mode...");
    m_state = WaitUpdateMode;
}

void CUpdateEngine::OnRpyVersionSpec(const CRpyVersionSpec& reply)
{
    StopTimeout();
    const bool unavailable = reply.status == CRpyVersionSpec::kStatusUnavailable;
    switch (m_state) {
    case WaitOsVersion:
        if (unavailable) {
            Status("Connected, but unable to get OS version and build.");
            m_osVersion = m_osBuild = 0xFFFF;
        } else {
            m_osVersion = reply.GetVersion();
            m_osBuild = reply.GetBuild();
        }
        QueryVersionSpec(CQryVersionSpec::kComponentBoot, WaitBootVersion);
        break;
    case WaitBootVersion:
        if (unavailable)
            Status("Connected, but unable to get boot version and build.");
        m_state = Idle;
        if (m_osVersion != 0xFFFF && m_osBuild != 0xFFFF)
            ShowCurrentOs(m_osVersion, m_osBuild);
        else if (m_progress != nullptr)
            m_progress->EnableUpdate(true);
        break;
    default: break;  // a late answer to a query given up on
    }
}

void CUpdateEngine::ShowCurrentOs(uint16_t version, uint16_t build)
{
    if (m_progress != nullptr)
        m_progress->EnableUpdate(true);
    Status(wxString::Format("Your current OS is %s.", FormatVersion(version, build)));
}

void CUpdateEngine::OnRpyVersion(const CRpyVersion& reply)
{
    StopTimeout();
    if (m_state != WaitMode) {
        Unexpected("CRpyVersion message");
        return;
    }
    if (reply.mode == kModeUpdate) {
        CQryProtocol query(this);
        Request(query, WaitProtocols, true);
    } else if (m_rebootCount != 0) {
        Fail("ERROR: Synth is still not in update mode after reboot.", UpdateReason::NotInUpdateMode);
    } else {
        ++m_rebootCount;
        RequestReboot(kModeUpdate, RebootRequested);
    }
}

void CUpdateEngine::OnRpyProtocol(const CRpyProtocol& reply)
{
    StopTimeout();
    if (m_state != WaitProtocols) {
        Unexpected("CRpyProtocol message");
        return;
    }
    if (!reply.IsSupported(Tavik::Protocol::IT::kProtocolId)) {
        Fail("ERROR: Instrument does not support IT-protocol.", UpdateReason::Unsupported);
        return;
    }
    m_useUi = reply.IsSupported(Tavik::Protocol::UI::kProtocolId) &&
              reply.GetVersion(Tavik::Protocol::UI::kProtocolId) == Tavik::Protocol::UI::kProtocolVersion;
    m_state = StartingTransfer;
    StartTransfer();
}

void CUpdateEngine::StartTransfer()
{
    m_rebootCount = 0;
    m_transfer.reset();
    m_transfer = std::make_unique<CITProtocol>(FramePort(m_port), this, m_progress, m_buffer.get(),
                                               m_bufferSize, m_useUi);
    m_transfer->SetName(m_name == "engine" ? std::string() : m_name.substr(7));
    if (m_port != nullptr)
        m_port->GetFramePort()->Register(m_transfer.get());
    if (m_comingBack)
        m_transfer->FollowReturn([this] { SetComingBack(false); });
    m_state = Transferring;
    m_transfer->Start(m_imageData, m_imageSize);
}

void CUpdateEngine::ITProtocolFinished(bool success)
{
    // A transfer that breaks off because the update already failed (the instrument gone, a port error)
    // has nothing to add to what was said.
    if (!success && m_state == Failed)
        return;
    if (m_state != Transferring) {
        Unexpected("ITProtocolFinished");
        return;
    }
    if (!success) {
        // The transfer client has told the user.
        const wxString text = m_transfer ? m_transfer->FailureText() : wxString();
        EnterFailed(m_transfer ? m_transfer->FailureReason() : UpdateReason::BrokenState,
                    text.empty() ? m_lastText : text);
        return;
    }
    Message("Restarting...");
    RequestReboot(kModeNormal, Restarting);
}

void CUpdateEngine::OnError(Tavik::Port::PortError* error)
{
    const int32_t code = error != nullptr ? error->code : 0;
    // An instrument leaving the bus breaks the pending reads; expected while idle or rebooting.
    // So is one coming back from a reboot, which may leave once more before it is asked to change anything.
    const bool quietState = m_state == Idle || m_state == Failed || m_state == RebootRequested ||
                            m_state == Restarting || m_comingBack;
    if (quietState && IsLeavingBusError(code, error != nullptr ? error->detail : 0))
        return;
    Fail(wxString::Format("CtrlProtocol::OnError %d (%s)", int(code), wxString(GetErrorText(error))),
         UpdateReason::PortError);
}

void CUpdateEngine::OnTimeout()
{
    Fail("ERROR: Timeout: No reply from synth", UpdateReason::Timeout);
}

void CUpdateEngine::QueryVersionSpec(uint8_t component, State next)
{
    CQryVersionSpec query(this);
    query.component = component;
    Request(query, next, true);
}

void CUpdateEngine::QueryVersion()
{
    CQryVersion query(this);
    Request(query, WaitMode, true);
}

void CUpdateEngine::RequestReboot(uint8_t mode, State next)
{
    CReqReboot reboot(this);
    reboot.mode = mode;
    // The instrument answers by leaving the bus: OnClose moves on, no time-out.
    Request(reboot, next, false);
}

void CUpdateEngine::Request(Tavik::Port::CMsgBase& msg, State next, bool answered)
{
    CBitStream stream(m_buffer.get(), m_bufferSize * 8);
    msg.Write(stream);
    m_state = next;
    Send(stream);
    if (answered)
        StartTimeout(int(UpdateLimits::kRequestTimeout.count()));
}

void CUpdateEngine::Unexpected(const char* event)
{
    vlog::Error("{}: unexpected {} in state {} ({})", m_name, event, StateName(m_state), int(m_state));
    Fail(wxString::Format("Unexpected %s. State seems broken (%d).", event, int(m_state)),
         UpdateReason::BrokenState);
}

void CUpdateEngine::Fail(const wxString& text, UpdateReason why)
{
    Message(text);
    EnterFailed(why, text);
}

// Failed has no way out, so this reports once for the engine's life: the end of an update (the front end
// lets go of what it holds for it, the window its keep-awake request), or, before any update began, that
// the instrument could not be read.
void CUpdateEngine::EnterFailed(UpdateReason why, const wxString& text)
{
    const bool ending = m_state != Failed;
    const bool updating = IsUpdating();
    m_state = Failed;
    SetComingBack(false);
    if (ending)
        Report(UpdateResult::Failed, text.empty() ? wxString("ERROR: The update failed.") : text, why,
               updating);
}

// From the start of an update to its end; the version queries of a connect are not one.
bool CUpdateEngine::IsUpdating() const
{
    return IsBusy() && m_state != WaitOsVersion && m_state != WaitBootVersion;
}

void CUpdateEngine::Report(UpdateResult result, const wxString& text, UpdateReason why, bool updating)
{
    vlog::Info("{}: {} {} ({}): {}", m_name, updating ? "update" : "reading the instrument",
               ResultName(result), ReasonName(why), text.utf8_string());
    if (m_completion == nullptr)
        return;
    UpdateOutcome outcome;
    outcome.result = result;
    outcome.text = text.utf8_string();
    outcome.reason = why;
    if (updating)
        m_completion->OnUpdateEnded(outcome);
    else
        m_completion->OnReadFailed(outcome);
}

void CUpdateEngine::Message(const wxString& text)
{
    m_lastText = text;
    if (m_progress != nullptr)
        m_progress->ShowMessage(text);
}

void CUpdateEngine::Status(const wxString& text)
{
    m_lastText = text;
    if (m_progress != nullptr)
        m_progress->ShowStatus(text);
}

wxString CUpdateEngine::ProductName() const
{
    const Ondel::USB::CDeviceDescription* description =
        m_port != nullptr ? m_port->GetDescription() : nullptr;
    return description != nullptr ? wxString::FromUTF8(description->GetProduct()) : wxString();
}

// The instrument that went: the port's current description, or, when the port has already let go of it,
// the last one it opened.
wxString CUpdateEngine::LostProductName() const
{
    if (m_port == nullptr)
        return wxString();
    const Ondel::USB::CDeviceDescription* description = m_port->GetDescription();
    if (description == nullptr)
        description = m_port->GetLastDescription();
    return description != nullptr ? wxString::FromUTF8(description->GetProduct()) : wxString();
}

const char* CUpdateEngine::StateName(State state)
{
    switch (state) {
    case Idle: return "Idle";
    case Failed: return "Failed";
    case WaitBootVersion: return "WaitBootVersion";
    case WaitOsVersion: return "WaitOsVersion";
    case WaitMode: return "WaitMode";
    case WaitUpdateMode: return "WaitUpdateMode";
    case RebootRequested: return "RebootRequested";
    case WaitProtocols: return "WaitProtocols";
    case StartingTransfer: return "StartingTransfer";
    case Transferring: return "Transferring";
    case Restarting: return "Restarting";
    case WaitRestart: return "WaitRestart";
    }
    return "unknown";
}
