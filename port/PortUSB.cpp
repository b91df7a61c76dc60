#include "port/PortUSB.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "log/Log.h"
#include "port/FrameLog.h"
#include "port/PortUSBError.h"
#include "port/PortUSBEvent.h"
#include "protocol/MessageNames.h"
#include "protocol/ProtocolBase.h"
#include "usb/DeviceDescription.h"
#include "usb/Event.h"
#include "usb/Factory.h"
#include "usb/StreamDuplex.h"
#include "usb/XUSBException.h"

namespace Ondel::Port {

using Ondel::USB::CIOEvent;
using Ondel::USB::CResultEvent;
using Ondel::USB::UsbResult;
using Ondel::USB::XUSBException;

wxBEGIN_EVENT_TABLE(CPortUSB, Ondel::CEventHandlerEx)
    // The factory's news runs along its chain past this port to the window.
    wx__DECLARE_EVT1(Ondel::USB::EVT_USB_DEVICE_ARRIVED, wxID_ANY, wxEventHandler(CPortUSB::OnSkip))
    wx__DECLARE_EVT1(Ondel::USB::EVT_USB_DEVICE_REMOVED, wxID_ANY, wxEventHandler(CPortUSB::OnSkip))
    wx__DECLARE_EVT1(Ondel::USB::EVT_USB_MANAGER_ERROR, wxID_ANY, wxEventHandler(CPortUSB::OnSkip))
    // The stream posts straight to this port.
    wx__DECLARE_EVT1(Ondel::USB::EVT_USB_STREAM_READ, wxID_ANY, wxEventHandler(CPortUSB::OnStreamRead))
    wx__DECLARE_EVT1(Ondel::USB::EVT_USB_STREAM_WRITTEN, wxID_ANY, wxEventHandler(CPortUSB::OnStreamWritten))
    wx__DECLARE_EVT1(Ondel::USB::EVT_USB_STREAM_INTERRUPT, wxID_ANY,
                     wxEventHandler(CPortUSB::OnStreamInterrupt))
    wx__DECLARE_EVT1(Ondel::USB::EVT_USB_STREAM_ERROR, wxID_ANY, wxEventHandler(CPortUSB::OnStreamError))
    wx__DECLARE_EVT1(Ondel::USB::EVT_USB_STREAM_OPENED, wxID_ANY, wxEventHandler(CPortUSB::OnStreamOpened))
    wx__DECLARE_EVT1(Ondel::USB::EVT_USB_STREAM_DETACHED, wxID_ANY,
                     wxEventHandler(CPortUSB::OnStreamDetached))
wxEND_EVENT_TABLE()

CPortUSB::CPortUSB(Ondel::USB::CFactory* factory, const Ondel::USB::DeviceFilter& filter, wxEvtHandler* owner,
                   bool passive)
    : CEventHandlerEx(-1), m_factory(factory), m_filter(filter), m_passive(passive)
{
    SetTarget(owner);
    m_factory->Attach(this);
    try {
        Connect();
    } catch (const XUSBException& e) {
        // Without a stream the port stays closed; the owner hears why.
        ReportError(e.GetResult());
    }
    if (IsOpen())
        TakeDevice(*m_stream->GetDescription());
}

// The protocols hear that the link is gone before the stream closes its device through the factory's
// manager; the factory must therefore outlive the port.
CPortUSB::~CPortUSB()
{
    NotifyClose();
    m_factory->Detach(this);
    m_stream.reset();
}

void CPortUSB::Connect()
{
    m_stream.reset();
    try {
        m_stream.reset(m_factory->CreateStream(m_filter, this, -1, m_passive));
    } catch (const XUSBException&) {
        m_stream.reset();
        throw;
    }
}

void CPortUSB::StartRecording()
{
    m_recorder =
        std::make_unique<CConversationRecorder>(!m_filter.serial.empty() ? m_filter.serial : m_filter.path);
    if (IsOpen())
        m_recorder->Arrive(*m_stream->GetDescription());
}

void CPortUSB::Frame(FrameDirection direction, const uint8_t* frame, uint32_t length, std::string_view result)
{
    if (!m_recorder) {
        LogFrame(direction, frame, length, result);
        return;
    }
    m_recorder->Frame(direction, frame, length, result);
    const std::string name = Tavik::Protocol::FrameMessageName(frame, length);
    if ((name == "IT.ReqXfrData" || name == "IT.AckXfrData") && result != "too long for its buffer" &&
        vlog::Recording()) {
        if (++m_framesOnlyRecorded == 128)
            LogFramesOnlyRecorded();
        return;
    }
    if (name == "IT.ReqXfrEnd")
        LogFramesOnlyRecorded();
    LogFrame(direction, frame, length, result);
}

void CPortUSB::LogFramesOnlyRecorded()
{
    if (m_framesOnlyRecorded > 0)
        vlog::Debug("{}: {} more data frames and acknowledgements, in the recording", LogName(),
                    std::exchange(m_framesOnlyRecorded, 0));
}

void CPortUSB::TakeDevice(const Ondel::USB::CDeviceDescription& description)
{
    m_maxFrameSize = static_cast<int32_t>(description.GetMaxFrameSize());
    m_lastDescription = std::make_unique<Ondel::USB::CDeviceDescription>(description);
}

const Ondel::USB::CDeviceDescription* CPortUSB::GetLastDescription() const
{
    return m_lastDescription.get();
}

bool CPortUSB::IsOpen() const
{
    return m_stream && m_stream->IsOpen();
}

const Ondel::USB::CDeviceDescription* CPortUSB::GetDescription() const
{
    if (!m_stream)
        return &Ondel::USB::CDeviceDescription::Empty();
    return m_stream->GetDescription();
}

bool CPortUSB::SwitchDevice()
{
    if (m_passive)
        return false;
    if (m_stream)
        m_factory->ExcludeDevice(m_stream->GetSlotIndex());
    Connect();
    if (IsOpen())
        TakeDevice(*m_stream->GetDescription());
    return true;
}

int CPortUSB::Register(Tavik::Port::CProtocolBase* protocol)
{
    const int id = CPortUSBBase::Register(protocol);
    if (id >= 0 && IsOpen() && !m_passive)
        protocol->OnOpen();
    return id;
}

template <class WriteFn>
bool CPortUSB::Write(CBitStream& stream, WriteFn write)
{
    const uint32_t logged = std::min(stream.GetPos(), stream.GetSize()) / 8;  // never past the buffer
    // A frame that did not fit its buffer would go out cut short, or be read past the buffer's end.
    if (stream.Overrun()) {
        Frame(FrameDirection::Out, stream.GetData(), logged, "too long for its buffer");
        ReportError({Ondel::USB::RESULT_BULK_WRITE_FAILED, EMSGSIZE});
        return false;
    }
    if (!m_stream) {
        Frame(FrameDirection::Out, stream.GetData(), logged, "no device");
        ReportError({Ondel::USB::RESULT_BULK_WRITE_FAILED, ENODEV});
        return false;
    }
    try {
        write(stream.GetData(), stream.GetPos() / 8);
        Frame(FrameDirection::Out, stream.GetData(), logged, "sent");
        return true;
    } catch (const XUSBException& e) {
        Frame(FrameDirection::Out, stream.GetData(), logged, Ondel::USB::ResultText(e.GetResult()));
        ReportError(e.GetResult());
        return false;
    }
}

void CPortUSB::SendSync(Tavik::Port::CProtocolBase*, CBitStream& stream)
{
    Write(stream, [this](const uint8_t* data, uint32_t length) { m_stream->WriteSync(data, length); });
}

int32_t CPortUSB::SendAsync(Tavik::Port::CProtocolBase* protocol, CBitStream& stream)
{
    int32_t writeId = -1;
    const bool written = Write(stream, [&](const uint8_t* data, uint32_t length) {
        writeId = m_stream->WriteAsync(data, length, protocol);
        m_lastWrite = {writeId, length};
    });
    return written ? writeId : -1;
}

std::string CPortUSB::GetPortErrorText(const Tavik::Port::PortError* error) const
{
    return error ? Ondel::USB::ResultText(ToUsbResult(*error)) : std::string();
}

void CPortUSB::ReportError(const UsbResult& result)
{
    vlog::Warn("{}: USB error: {} (result {}, system error {})", LogName(), Ondel::USB::ResultText(result),
               result.code, result.detail);
    const Tavik::Port::PortError error = ToPortError(result);
    NotifyError(&error);
    PostPortEvent(EVT_USB_PORT_ERROR, wxString::FromUTF8(Ondel::USB::ResultText(result)));
}

void CPortUSB::PostPortEvent(wxEventType type, const wxString& text)
{
    CPortUSBEvent event(type, -1, text);
    event.SetEventObject(this);
    Post(event);
}

void CPortUSB::OnSkip(wxEvent& event)
{
    event.Skip();
}

// One event is one bulk block and one frame: the frame layer checks and routes it.
void CPortUSB::OnStreamRead(wxEvent& event)
{
    const CIOEvent* done = Completed(event, "read");
    if (!done)
        return;
    const CIOEvent& read = *done;
    // The stream's event owns a copy of the block; the length never exceeds it.
    const uint32_t length = read.GetData() ? read.GetLength() : 0;
    CBitStream stream(const_cast<uint8_t*>(read.GetData()), length * 8);
    Frame(FrameDirection::In, read.GetData(), length, "received");
    const int code = OnReceive(stream);
    if (code == 0)
        return;
    const Tavik::Port::PortError error{code, 0};
    vlog::Warn("{}: frame in refused: {} (port error {})", LogName(), GetErrorText(&error), code);
    NotifyError(&error);
    PostPortEvent(EVT_USB_PORT_ERROR, wxString::FromUTF8(GetErrorText(&error)));
}

void CPortUSB::OnStreamWritten(wxEvent& event)
{
    const CIOEvent* done = Completed(event, "write");
    if (!done)
        return;
    const CIOEvent& written = *done;
    // A frame is written whole or not at all: a device that took fewer bytes did not get it.
    if (written.GetWriteId() == m_lastWrite.id && written.GetLength() != m_lastWrite.length) {
        ReportError({Ondel::USB::RESULT_BULK_WRITE_FAILED, EIO});
        return;
    }
    vlog::Trace("{}: write {} done, {} bytes", LogName(), written.GetWriteId(), written.GetLength());
    // A synchronous write has no context; a protocol may have gone since it sent.
    auto* protocol = static_cast<Tavik::Port::CProtocolBase*>(written.GetContext());
    if (protocol && IsRegistered(protocol))
        protocol->OnSent(written.GetWriteId());
}

void CPortUSB::OnStreamInterrupt(wxEvent& event)
{
    Completed(event, "interrupt record");
}

// A transfer's completion can be on its way to this thread while the device goes: it arrives after the
// stream was closed, and often after the protocols were told of the close. It belongs to a device that is
// gone and says nothing about the next one, so it is logged and dropped rather than reported.
bool CPortUSB::IsStale(const char* what) const
{
    if (IsOpen())
        return false;
    vlog::Debug("{}: {} of a device already closed: dropped", LogName(), what);
    return true;
}

const CIOEvent* CPortUSB::Completed(wxEvent& event, const char* what)
{
    if (IsStale(what))
        return nullptr;
    const auto& io = static_cast<const CIOEvent&>(event);
    if (io.GetResult().code != Ondel::USB::RESULT_SUCCESS) {
        ReportError(io.GetResult());
        return nullptr;
    }
    return &io;
}

void CPortUSB::OnStreamError(wxEvent& event)
{
    ReportError(static_cast<CResultEvent&>(event).GetResult());
}

void CPortUSB::OnStreamOpened(wxEvent&)
{
    const Ondel::USB::CDeviceDescription* description = m_stream ? m_stream->GetDescription() : nullptr;
    if (!description)
        return;  // the device went again before this event arrived
    TakeDevice(*description);
    if (m_recorder)
        m_recorder->Arrive(*description);
    vlog::Info("{} open: {}, largest frame {} bytes", LogName(), description->GetProduct(), m_maxFrameSize);
    NotifyOpen();
    PostPortEvent(EVT_USB_PORT_OPENED, wxString::FromUTF8(description->GetProduct()));
}

void CPortUSB::OnStreamDetached(wxEvent&)
{
    vlog::Info("{} closed: the instrument left", LogName());
    LogFramesOnlyRecorded();
    if (m_recorder)
        m_recorder->Leave();
    NotifyClose();
    PostPortEvent(EVT_USB_PORT_CLOSED, wxString());
}

}  // namespace Ondel::Port

// "port VV-000001" when the port is bound to one instrument, "port" otherwise: lines of several ports apart.
std::string Ondel::Port::CPortUSB::LogName() const
{
    if (!m_filter.serial.empty())
        return "port " + m_filter.serial;
    if (!m_filter.path.empty())
        return "port " + m_filter.path;
    return "port";
}
