#include "update/ITProtocol.h"

#include "protocol/PortBase.h"
#include "update/IProgress.h"
#include "update/LeavingBusError.h"
#include "update/Sum16.h"
#include "update/UpdateLimits.h"
#include "update/UpdateOutcome.h"

#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Tavik::Protocol::IT;

namespace {

// done / total * 100, truncated toward zero, computed in this order in double precision. The order matters:
// 29 of 100 gives 28 here (0.29 * 100 is 28.999...), where integer arithmetic would give 29. Keeping it
// keeps every value sent to the window and to the instrument's display identical to earlier releases.
int Percent(uint32_t done, uint32_t total)
{
    if (total == 0)
        return 100;
    return static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

// The instrument's display shows one bar for the whole update, where the window's gauge starts again for
// each phase: erasing fills the display's first 30 parts of 100, sending the other 70. A phase's percent
// is divided by its step (100 / 30, 100 / 70) and truncated; the values sent are exactly those of the
// literal quotients 3.3333333333333335 and 1.4285714285714286 that these are.
constexpr int kDisplayEraseShare = 30;
constexpr double kDisplayEraseStep = 100.0 / kDisplayEraseShare;
constexpr double kDisplaySendStep = 100.0 / (100 - kDisplayEraseShare);
static_assert(kDisplayEraseStep == 3.3333333333333335 && kDisplaySendStep == 1.4285714285714286);

uint32_t DisplayEraseProgress(int percent)
{
    return static_cast<uint32_t>(percent / kDisplayEraseStep);
}

uint32_t DisplaySendProgress(int percent)
{
    return static_cast<uint32_t>(percent / kDisplaySendStep + kDisplayEraseShare);
}

}  // namespace

CITProtocol::CITProtocol(Tavik::Port::CPortBase* port, IITFinish* finish, IProgress* progress,
                         uint8_t* requestBuffer, uint32_t requestBufferSize, bool useUi)
    : CITBase(port, kProtocolVersion),
      m_progress(progress),
      m_finish(finish),
      m_port(port),
      m_dataBlockSize(DataBlockSize(port, requestBufferSize)),
      m_requestBuffer(requestBuffer),
      m_requestBufferSize(requestBufferSize),
      m_useUi(useUi)
{
    if (m_dataBlockSize > 0)
        m_dataBuffer.reset(new uint8_t[m_dataBlockSize]);
}

CITProtocol::~CITProtocol()
{
    if (m_port != nullptr)
        m_port->Unregister(this);
}

// Image bytes per CReqXfrData: the whole frame (header, length field, data, trailer) must fit the request
// buffer, the port's largest frame and the USB layer's transfer buffer. 0 when the frames cannot carry a
// transfer: no data fits, or the other requests do not.
uint32_t CITProtocol::DataBlockSize(const Tavik::Port::CPortBase* port, uint32_t requestBufferSize)
{
    uint32_t overhead = CReqXfrData::kOverhead;
    uint32_t frame = std::min(requestBufferSize, kMaxTransferSize);
    if (port != nullptr) {
        overhead = uint32_t(port->GetHeaderSize()) + uint32_t(port->GetTrailerSize()) + 4;
        if (port->GetMaxFrameSize() > 0)
            frame = std::min(frame, uint32_t(port->GetMaxFrameSize()));
    }
    if (frame <= overhead || frame < kMinFrameSize)
        return 0;
    return std::min(frame - overhead, kMaxDataBlock);
}

void CITProtocol::Start(const uint8_t* imageData, uint32_t imageSize)
{
    m_succeeded = false;
    m_finishing = false;
    m_reported = false;
    m_imageData = imageData;
    m_imageSize = imageSize;
    if (m_dataBlockSize == 0) {
        Fail("ERROR: The connection's frames are too small to carry the update.", UpdateReason::Unsupported);
        return;
    }
    if (m_useUi) {
        m_state = UiStarting;
        OpenUi();
    } else {
        SendQryInfo();
    }
}

void CITProtocol::OpenUi()
{
    m_ui.reset();
    m_ui = std::make_unique<Ondel::Protocol::UI::CUIProtocol>(m_port, this);
    m_ui->SetName(m_name == "transfer" ? std::string() : m_name.substr(9));
    m_ui->QueryInfo();
}

void CITProtocol::OnInfoRecevied(bool /*failed*/, int32_t count,
                                 const Tavik::Protocol::UI::UIElementInfo* elements)
{
    const int32_t known = std::clamp<int32_t>(count, 0, Tavik::Protocol::UI::CRpyInfo::kMaxElements);
    m_displayHasText =
        elements != nullptr &&
        std::any_of(elements, elements + known, [](const auto& element) { return element.kind == 0; });
    if (m_state != UiStarting) {
        Unexpected("OnInfoRecevied");
        return;
    }
    // A UI client that cannot take the display (after a failed query) lets the transfer go on without it.
    if (m_ui->Begin() != 0)
        AfterUIBegin(true);
}

void CITProtocol::AfterUIBegin(bool /*failed*/)
{
    if (m_state != UiStarting) {
        Unexpected("AfterUIBegin");
        return;
    }
    SendQryInfo();
}

void CITProtocol::OnEndAcked(bool /*failed*/)
{
    StopTimeout();
    Report();
}

void CITProtocol::SendQryInfo()
{
    CQryInfo msg(this);
    Request(msg, AwaitInfo);
}

void CITProtocol::OnRpyInfo(const CRpyInfo& reply)
{
    if (!Awaited(AwaitInfo, "CRpyInfo message"))
        return;
    const InfoList& list = reply.lists[0];
    if (list.count == 0) {
        m_failureReason = UpdateReason::Refused;  // nowhere to put the image; nothing is shown
        Break();
        return;
    }
    const InfoEntry& entry = list.entries[0];
    if (entry.blockSize == 0) {
        Fail("ERROR: Synth reported an erase block size of 0.", UpdateReason::Unsupported);
        return;
    }
    m_targetAddress = entry.address;
    m_eraseSteps = static_cast<uint32_t>(
        std::ceil(static_cast<double>(m_imageSize) / static_cast<double>(entry.blockSize)));
    m_eraseIndex = 0;

    if (!m_useUi) {
        SendFirstErase();
    } else if (m_displayHasText) {
        m_state = UiEraseText;
        m_ui->SetText("Erasing...");
        AfterUIText();
    } else {
        m_state = UiFirstEraseProgress;
        m_ui->SetProgress(0);
        ContinueAfterProgress();
    }
}

// Texts on the display are not acknowledged: the next step follows at once.
void CITProtocol::AfterUIText()
{
    switch (m_state) {
    case UiEraseText:
        m_state = UiFirstEraseProgress;
        m_ui->SetProgress(0);
        ContinueAfterProgress();
        break;
    case UiReceiveText: SendXfrBegin(); break;
    default: Unexpected("AfterUIText"); break;
    }
}

// Nor is progress on the display.
void CITProtocol::ContinueAfterProgress()
{
    ContinueAfter(m_state);
}

void CITProtocol::StepProgress(int percent, State shown, uint32_t displayed)
{
    Progress(percent);
    if (!m_useUi) {
        ContinueAfter(shown);
        return;
    }
    // A display write that fails breaks the transfer at once: what follows is read from the state then.
    m_state = shown;
    m_ui->SetProgress(displayed);
    ContinueAfterProgress();
}

void CITProtocol::ContinueAfter(State shown)
{
    switch (shown) {
    case UiDataProgress: SendNextData(); break;
    case UiFirstEraseProgress: SendFirstErase(); break;
    case UiEraseProgress: SendNextErase(); break;
    default: Fail("ERROR: Progress sending failed", UpdateReason::BrokenState); break;
    }
}

void CITProtocol::SendFirstErase()
{
    Message("Freeing space for update...");
    Progress(0);
    SendErase();
}

void CITProtocol::SendNextErase()
{
    SendErase();
}

void CITProtocol::SendErase()
{
    if (!m_changing) {
        m_changing = true;
        if (m_onChanging)
            m_onChanging();
    }
    CReqErase msg(this);
    msg.memory = 0;
    msg.option = 0;
    msg.block = m_eraseIndex;
    Request(msg, AwaitErase);
}

void CITProtocol::OnAckErase(const CAckErase& ack)
{
    if (!Awaited(AwaitErase, "CAckErase message"))
        return;
    if (ack.result != 0) {
        Fail(wxString::Format("ERROR: Synth refused to erase block %u (result %u).", unsigned(m_eraseIndex),
                              unsigned(ack.result)),
             UpdateReason::Refused);
        return;
    }
    ++m_eraseIndex;
    if (m_eraseIndex >= m_eraseSteps) {
        AfterLastErase();
        return;
    }
    const int percent = Percent(m_eraseIndex, m_eraseSteps);
    StepProgress(percent, UiEraseProgress, DisplayEraseProgress(percent));
}

void CITProtocol::AfterLastErase()
{
    Progress(100);
    // The instrument needs a moment after the last erase before it takes the transfer.
    m_state = PauseAfterErase;
    if (m_pause != nullptr) {
        m_pause(kPauseAfterEraseMs);
        EndPause();
    } else if (!m_pauseTimer.Arm(int(kPauseAfterEraseMs))) {
        // Without a timer the instrument still gets its moment, on this thread.
        wxMilliSleep(kPauseAfterEraseMs);
        EndPause();
    }
}

void CITProtocol::EndPause()
{
    m_pauseTimer.Stop();
    if (m_state != PauseAfterErase)
        return;  // the transfer failed meanwhile
    if (m_displayHasText) {
        m_state = UiReceiveText;
        m_ui->SetText("Receiving...");
        AfterUIText();
    } else {
        SendXfrBegin();
    }
}

void CITProtocol::SendXfrBegin()
{
    Message("Sending update...");
    m_succeeded = false;
    m_sum = 0;
    m_remaining = m_imageSize;
    m_offset = 0;
    CReqXfrBegin msg(this);
    msg.memory = 0;
    msg.option = 0;
    msg.address = m_targetAddress;
    msg.length = m_imageSize;
    Request(msg, AwaitXfrBegin);
}

void CITProtocol::OnAckXfrBegin(const CAckXfrBegin& ack)
{
    if (!Awaited(AwaitXfrBegin, "CAckXfrBegin message"))
        return;
    if (ack.result != 0) {
        Fail("ERROR: Unable to initiate data transfer.", UpdateReason::Refused);
        return;
    }
    // The first block goes out as if its (non-existent) predecessor had been acknowledged.
    m_state = AwaitXfrData;
    StartTimeout(int(UpdateLimits::kRequestTimeout.count()));
    CAckXfrData first(this);
    first.result = 0;
    OnAckXfrData(first);
}

void CITProtocol::OnAckXfrData(const CAckXfrData& ack)
{
    if (!Awaited(AwaitXfrData, "CAckXfrData message"))
        return;
    if (ack.result != 0) {
        Fail(wxString::Format("ERROR: Synth refused data block %u (result %u).", unsigned(DataBlocksSent()),
                              unsigned(ack.result)),
             UpdateReason::Refused);
        return;
    }
    const int percent = Percent(m_imageSize - m_remaining, m_imageSize);
    StepProgress(percent, UiDataProgress, DisplaySendProgress(percent));
}

void CITProtocol::SendNextData()
{
    if (m_remaining == 0) {
        CReqXfrEnd msg(this);
        msg.checksum = static_cast<uint16_t>(m_sum & 0xFFFF);  // the plain byte sum, not complemented
        Request(msg, AwaitXfrEnd);
        return;
    }
    const uint32_t n = std::min(m_dataBlockSize, m_remaining);
    std::memcpy(m_dataBuffer.get(), m_imageData + m_offset, n);
    CReqXfrData msg(this);
    msg.length = n;
    msg.data = m_dataBuffer.get();
    m_sum += Sum16(m_dataBuffer.get(), n, 0);
    m_offset += n;
    m_remaining -= n;
    Request(msg, AwaitXfrData);
}

void CITProtocol::OnAckXfrEnd(const CAckXfrEnd& ack)
{
    if (!Awaited(AwaitXfrEnd, "CAckXfrEnd message"))
        return;
    if (ack.result != 0) {
        Fail(wxString::Format("ERROR: Synth did not accept the update's checksum (result %u).",
                              unsigned(ack.result)),
             UpdateReason::Refused);
        return;
    }
    m_state = Finished;
    m_succeeded = true;
    ReportFinished();
}

// Data blocks sent so far, counted from 1: the last one is the block whose acknowledgement is awaited.
uint32_t CITProtocol::DataBlocksSent() const
{
    return static_cast<uint32_t>((uint64_t(m_offset) + m_dataBlockSize - 1) / m_dataBlockSize);
}

void CITProtocol::ReportFinished()
{
    m_finishing = true;
    // With the display taken, it is handed back first; its acknowledgement reports the outcome. After a
    // failure the instrument may never answer: the time-out then reports without it.
    if (m_useUi && m_ui && m_ui->End() == 0) {
        if (!m_succeeded)
            StartTimeout(int(UpdateLimits::kRequestTimeout.count()));
        return;
    }
    Report();
}

void CITProtocol::Report()
{
    if (m_reported || m_finish == nullptr)
        return;
    m_reported = true;
    m_finish->ITProtocolFinished(m_succeeded);
}

void CITProtocol::FollowReturn(std::function<void()> changing)
{
    m_followingReturn = true;
    m_onChanging = std::move(changing);
}

void CITProtocol::OnError(Tavik::Port::PortError* error)
{
    // After the end was acknowledged the instrument restarts, and its port errors mean nothing.
    if (m_state == Finished)
        return;
    const int code = error != nullptr ? error->code : 0;
    if (m_followingReturn && !m_changing && IsLeavingBusError(code, error != nullptr ? error->detail : 0)) {
        vlog::Info("{}: port error {} before the first erase: the instrument may be leaving again", m_name,
                   code);
        // Should it stay after all, nothing may wait for it without end (the display's start has no time-out
        // of this client's own).
        if (!IsTimeoutRunning())
            StartTimeout(int(UpdateLimits::kRequestTimeout.count()));
        return;
    }
    Fail(wxString::Format("CITProtocol::OnError %d (%s)", code, wxString(GetErrorText(error))),
         UpdateReason::PortError);
}

void CITProtocol::OnTimeout()
{
    // The display did not take its end after a failure: the engine learns of the failure without it.
    if (m_finishing) {
        Report();
        return;
    }
    m_succeeded = false;
    Fail("ERROR: Timeout: No reply from synth", UpdateReason::Timeout);
}

void CITProtocol::Request(Tavik::Port::CMsgBase& msg, State next)
{
    CBitStream stream(m_requestBuffer, m_requestBufferSize * 8);
    msg.Write(stream);
    m_state = next;
    Send(stream);
    StartTimeout(int(UpdateLimits::kRequestTimeout.count()));
}

bool CITProtocol::Awaited(State awaited, const char* event)
{
    StopTimeout();
    if (m_state == awaited)
        return true;
    Unexpected(event);
    return false;
}

void CITProtocol::Unexpected(const char* event)
{
    vlog::Error("{}: unexpected {} in state {} ({})", m_name, event, StateName(m_state),
                static_cast<int>(m_state));
    Fail(wxString::Format("Unexpected %s. State seems broken (%d).", event, static_cast<int>(m_state)),
         UpdateReason::BrokenState);
}

// The first failure is the transfer's: what follows it (the port errors of an instrument leaving) adds to
// what the user reads, not to the outcome.
void CITProtocol::Fail(const wxString& text, UpdateReason why)
{
    if (!m_failureReason) {
        m_failureText = text;
        m_failureReason = why;
    }
    Message(text);
    Break();
}

// Every failure ends here, its text shown (or none to show): the display is handed back and the engine
// told, once, however many failures follow.
void CITProtocol::Break()
{
    m_state = Broken;
    if (!m_finishing)
        ReportFinished();
}

void CITProtocol::Message(const wxString& text)
{
    if (m_progress != nullptr)
        m_progress->ShowMessage(text);
}

void CITProtocol::Progress(int percent)
{
    if (m_progress != nullptr)
        m_progress->ShowProgress(percent);
}

const char* CITProtocol::StateName(State state)
{
    switch (state) {
    case Constructed: return "Constructed";
    case Finished: return "Finished";
    case Broken: return "Broken";
    case UiStarting: return "UiStarting";
    case UiDataProgress: return "UiDataProgress";
    case UiEraseText: return "UiEraseText";
    case UiFirstEraseProgress: return "UiFirstEraseProgress";
    case UiEraseProgress: return "UiEraseProgress";
    case UiReceiveText: return "UiReceiveText";
    case AwaitInfo: return "AwaitInfo";
    case AwaitErase: return "AwaitErase";
    case AwaitXfrBegin: return "AwaitXfrBegin";
    case AwaitXfrData: return "AwaitXfrData";
    case AwaitXfrEnd: return "AwaitXfrEnd";
    case PauseAfterErase: return "PauseAfterErase";
    }
    return "unknown";
}

UpdateReason CITProtocol::FailureReason() const
{
    return m_failureReason.value_or(UpdateReason::BrokenState);
}

void CITProtocol::SetName(const std::string& instrument)
{
    m_name = instrument.empty() ? std::string("transfer") : "transfer " + instrument;
    m_state.SetMachine(m_name);
}
