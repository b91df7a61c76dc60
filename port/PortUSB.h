#pragma once
// The tool's port: the USB frame layer bound to one device stream. It lives as long as the main window;
// its stream binds to whichever matching instrument is plugged in. Every received bulk block is one frame
// for the frame layer, frames go out as one asynchronous bulk write each, device failures reach every
// registered protocol as port errors (USB result code + 12), and the protocols learn through OnOpen and
// OnClose when the instrument comes and goes. Everything runs on the GUI thread: the stream's results
// arrive as events posted to this port.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "port/ConversationRecorder.h"
#include "port/DevicePort.h"
#include "port/PortUSBBase.h"
#include "usb/DeviceFilter.h"
#include "usb/Event.h"
#include "usb/EventHandlerEx.h"
#include "usb/UsbResult.h"

namespace Ondel::USB {
class CDeviceDescription;
class CFactory;
class CStreamDuplex;
}  // namespace Ondel::USB

namespace Ondel::Port {

class CPortUSB : public Ondel::CEventHandlerEx, public Tavik::Port::CPortUSBBase, public IDevicePort
{
public:
    // owner receives the port's own events (CPortUSBEvent). A passive port takes only a device present
    // now: it never waits for one and never switches.
    CPortUSB(Ondel::USB::CFactory* factory, const Ondel::USB::DeviceFilter& filter, wxEvtHandler* owner,
             bool passive);
    ~CPortUSB() override;

    // IDevicePort
    Tavik::Port::CPortBase* GetFramePort() override { return this; }
    // A stream is there and its device is open.
    bool IsOpen() const override;
    // The current device's description; null while the stream waits for a device; the static empty
    // description when there is no stream.
    const Ondel::USB::CDeviceDescription* GetDescription() const override;
    // A copy of the description of the device opened last, kept when it goes: the stream forgets its slot
    // before this port hears of the detach.
    const Ondel::USB::CDeviceDescription* GetLastDescription() const override;

    // Gives up the current device for good (no stream is offered it again) and takes another matching one.
    // False for a passive port.
    virtual bool SwitchDevice();

    // Calls the protocol's OnOpen at once when the device is open (not for a passive port).
    int Register(Tavik::Port::CProtocolBase* protocol) override;

    // Writes the frame and waits for the write. A failure is reported, not thrown.
    void SendSync(Tavik::Port::CProtocolBase* protocol, CBitStream& stream) override;
    // Starts writing the frame with the protocol as its context; the write id, or -1 after a reported
    // failure. A frame that overran its buffer is refused whole, never cut.
    int32_t SendAsync(Tavik::Port::CProtocolBase* protocol, CBitStream& stream) override;

    int32_t GetMaxFrameSize() const override { return m_maxFrameSize; }
    std::string GetPortErrorText(const Tavik::Port::PortError* error) const override;

    // Has every protocol's OnError and the owner learn of a failure of the device.
    void ReportError(const Ondel::USB::UsbResult& result);

    Ondel::USB::CStreamDuplex* GetStream() const { return m_stream.get(); }

    // Records the conversation from now on in the run's recording (port/ConversationRecorder.h), beginning
    // with the device open now.
    void StartRecording();

private:
    std::string LogName() const;
    // Makes a new stream through the factory, dropping the old one; an XUSBException leaves no stream and
    // is thrown on.
    void Connect();
    // Takes the frame size and a copy of the description of the device just opened.
    void TakeDevice(const Ondel::USB::CDeviceDescription& description);
    void PostPortEvent(wxEventType type, const wxString& text);
    // Logs and records one frame; data blocks and their acknowledgements, once recorded, are only counted
    // in the log.
    void Frame(FrameDirection direction, const uint8_t* frame, uint32_t length, std::string_view result);
    void LogFramesOnlyRecorded();
    // Writes the stream's bytes 0 to GetPos() / 8 through `write`; false (reported) when it failed.
    template <class WriteFn>
    bool Write(CBitStream& stream, WriteFn write);

    void OnSkip(wxEvent& event);
    void OnStreamRead(wxEvent& event);
    void OnStreamWritten(wxEvent& event);
    void OnStreamInterrupt(wxEvent& event);
    bool IsStale(const char* what) const;
    // The transfer's event when it belongs to the open device and succeeded; nullptr when it is stale
    // (dropped) or failed (reported).
    const Ondel::USB::CIOEvent* Completed(wxEvent& event, const char* what);
    void OnStreamError(wxEvent& event);
    void OnStreamOpened(wxEvent& event);
    void OnStreamDetached(wxEvent& event);

    Ondel::USB::CFactory* m_factory;
    std::unique_ptr<Ondel::USB::CStreamDuplex> m_stream;
    Ondel::USB::DeviceFilter m_filter;
    int32_t m_maxFrameSize = 0;                                         // kept when the device goes
    std::unique_ptr<Ondel::USB::CDeviceDescription> m_lastDescription;  // kept when the device goes
    bool m_passive;
    std::unique_ptr<CConversationRecorder> m_recorder;
    uint32_t m_framesOnlyRecorded = 0;
    // The asynchronous write under way (one at a time): its id and the frame's length.
    struct PendingWrite
    {
        int32_t id = -1;
        uint32_t length = 0;
    } m_lastWrite;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace Ondel::Port
