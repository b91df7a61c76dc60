#include "update/UpdateEngine.h"

#include "port/DevicePort.h"
#include "port/PortBase.h"
#include "port/PortUSBError.h"
#include "update/FormatVersion.h"
#include "update/IProgress.h"
#include "update/IUpdateCompletion.h"
#include "update/ImageRegionTable.h"
#include "update/InstrumentName.h"
#include "update/ValidateOsImage.h"
#include "usb/DeviceDescription.h"

using namespace Tavik::Protocol::Ctrl;

namespace {

Tavik::Port::CPortBase* FramePort(Ondel::Port::IDevicePort* port)
{
    return port != nullptr ? port->GetFramePort() : nullptr;
}

}  // namespace

CUpdateEngine::CUpdateEngine(IProgress* progress, Ondel::Port::IDevicePort* port, IUpdateCompletion* completion)
    : CCtrlBase(FramePort(port)), m_progress(progress), m_port(port), m_completion(completion)
{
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
    const std::optional<ImageVersion> found = ValidateOsImage(data, size, m_progress);
    if (!found)
        return false;
    m_imageVersion = found->version;
    m_imageBuild = found->build;
    m_validData = data;
    m_validSize = size;
    return true;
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
    const int32_t frame = m_port->GetFramePort()->GetMaxFrameSize();
    m_bufferSize = frame > 0 ? uint32_t(frame) : 0;
    m_buffer.reset(m_bufferSize > 0 ? new uint8_t[m_bufferSize] : nullptr);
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
    QueryVersion();
    return true;
}

void CUpdateEngine::OnOpen()
{
    const Ondel::USB::CDeviceDescription* description = m_port != nullptr ? m_port->GetDescription() : nullptr;
    if (description != nullptr)
        OnConnected(description->GetVersion(), description->GetBuild());
    else
        OnConnected(0, 0);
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
        QueryVersionSpec(CQryVersionSpec::ComponentOs, WaitOsVersion);
        break;
    case WaitUpdateMode:
        QueryVersion();
        break;
    case WaitRestart:
        CompleteRestart(version, build);
        break;
    default:
        m_state = Failed;
        break;
    }
}

void CUpdateEngine::CompleteRestart(uint16_t version, uint16_t build)
{
    if (version != m_imageVersion || build != m_imageBuild) {
        Message(wxString::Format("ERROR: Update seems to have failed. %s has version %u, build %u", ProductName(),
                                 unsigned(version), unsigned(build)));
        m_state = Failed;
        return;
    }
    Message("Update completed successfully.");
    m_state = Idle;
    if (m_completion != nullptr)
        m_completion->OnUpdateCompleted();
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
        break;
    case Restarting:
        Message("Waiting for reboot to complete...");
        m_state = WaitRestart;
        break;
    default:
        if (described)
            Message(wxString::Format("ERROR: Lost contact with %s.", ProductName()));
        else
            Message("ERROR: Lost contact with instrument");
        m_state = Failed;
        break;
    }
}

void CUpdateEngine::OnRpyVersionSpec(const CRpyVersionSpec& reply)
{
    StopTimeout();
    const bool unavailable = reply.status == CRpyVersionSpec::StatusUnavailable;
    switch (m_state) {
    case WaitOsVersion:
        if (unavailable) {
            Status("Connected, but unable to get OS version and build.");
            m_osVersion = m_osBuild = 0xFFFF;
        } else {
            m_osVersion = reply.GetVersion();
            m_osBuild = reply.GetBuild();
        }
        QueryVersionSpec(CQryVersionSpec::ComponentBoot, WaitBootVersion);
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
    default:
        break;  // a late answer to a query given up on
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
    if (reply.mode == ModeUpdate) {
        CQryProtocol query(this);
        Request(query, WaitProtocols, true);
    } else if (m_rebootCount != 0) {
        Message("ERROR: Synth is still not in update mode after reboot.");
        m_state = Failed;
    } else {
        ++m_rebootCount;
        RequestReboot(ModeUpdate, RebootRequested);
    }
}

void CUpdateEngine::OnRpyProtocol(const CRpyProtocol& reply)
{
    StopTimeout();
    if (m_state != WaitProtocols) {
        Unexpected("CRpyProtocol message");
        return;
    }
    if (!reply.IsSupported(Tavik::Protocol::IT::ProtocolId)) {
        Message("ERROR: Instrument does not support IT-protocol.");
        m_state = Failed;
        return;
    }
    m_useUi = reply.IsSupported(Tavik::Protocol::UI::ProtocolId) &&
              reply.GetVersion(Tavik::Protocol::UI::ProtocolId) == Tavik::Protocol::UI::ProtocolVersion;
    m_state = StartingTransfer;
    StartTransfer();
}

void CUpdateEngine::StartTransfer()
{
    m_rebootCount = 0;
    m_transfer.reset();
    m_transfer = std::make_unique<CITProtocol>(FramePort(m_port), this, m_progress, m_buffer.get(), m_bufferSize,
                                               m_useUi);
    if (m_port != nullptr)
        m_port->GetFramePort()->Register(m_transfer.get());
    m_state = Transferring;
    m_transfer->Start(m_imageData, m_imageSize);
}

void CUpdateEngine::ITProtocolFinished(bool success)
{
    if (m_state != Transferring) {
        Unexpected("ITProtocolFinished");
        return;
    }
    if (!success) {
        m_state = Failed;  // the transfer client has told the user
        return;
    }
    Message("Restarting...");
    RequestReboot(ModeNormal, Restarting);
}

void CUpdateEngine::OnError(Tavik::Port::PortError* error)
{
    const int32_t code = error != nullptr ? error->code : 0;
    // An instrument leaving the bus breaks the pending reads; expected while idle or rebooting.
    const bool quietState = m_state == Idle || m_state == Failed || m_state == RebootRequested || m_state == Restarting;
    if (quietState && IsLeavingBusError(code))
        return;
    Message(wxString::Format("CtrlProtocol::OnError %d (%s)", int(code), wxString(GetErrorText(error))));
    m_state = Failed;
}

bool CUpdateEngine::IsLeavingBusError(int32_t code)
{
    // The USB port's codes for a failed bulk-pipe read and a failed interrupt-pipe read.
    using namespace Ondel::USB;
    return code == Ondel::Port::kUsbCodeOffset + RESULT_BULK_READ_FAILED ||
           code == Ondel::Port::kUsbCodeOffset + RESULT_INTERRUPT_READ_FAILED;
}

void CUpdateEngine::OnTimeout()
{
    m_state = Failed;
    Message("ERROR: Timeout: No reply from synth");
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
        StartTimeout(TimeoutMs);
}

void CUpdateEngine::Unexpected(const char* event)
{
    Message(wxString::Format("Unexpected %s. State seems broken (%d).", event, int(m_state)));
    m_state = Failed;
}

void CUpdateEngine::Message(const wxString& text)
{
    if (m_progress != nullptr)
        m_progress->ShowMessage(text);
}

void CUpdateEngine::Status(const wxString& text)
{
    if (m_progress != nullptr)
        m_progress->ShowStatus(text);
}

wxString CUpdateEngine::ProductName() const
{
    const Ondel::USB::CDeviceDescription* description = m_port != nullptr ? m_port->GetDescription() : nullptr;
    return description != nullptr ? wxString::FromUTF8(description->GetProduct()) : wxString();
}
