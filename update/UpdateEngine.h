#pragma once

#include "log/LoggedState.h"
#include "port/TimeoutHandler.h"
#include "protocol/ctrl/CtrlBase.h"
#include "update/IITFinish.h"
#include "update/ITProtocol.h"
#include "update/UpdateOutcome.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class COsImage;
class IProgress;
class IUpdateCompletion;
namespace Ondel::Port {
class IDevicePort;
}

// Carries an update from start to end as the Ctrl protocol handler on the instrument's port: reads the
// instrument's OS version when it connects, and on StartUpdate asks which firmware it runs, reboots it into
// its update firmware if needed, learns which protocols that speaks, hands the image to a CITProtocol,
// reboots the instrument into its new OS and compares the version it then reports with the image's.
// Every query is guarded by a 20 s time-out; reboot requests are answered by the instrument leaving the
// bus. It reports through IProgress and every end of an update, once, with its outcome (verified, or
// failed with the text the user read and a reason), to the IUpdateCompletion it was given (an update
// session, the window's application object, a test). Everything runs on the GUI thread.
class CUpdateEngine : public Tavik::Protocol::Ctrl::CCtrlBase,
                      public IITFinish,
                      public Ondel::Port::CTimeoutHandler
{
public:
    // The numbers reach the user in the "State seems broken (%d)." texts.
    enum State {
        Idle = 0,
        Failed = 1,  // final: nothing leads out of it
        WaitBootVersion = 5,
        WaitOsVersion = 6,
        WaitMode = 7,
        WaitUpdateMode = 8,  // the instrument left the bus to reboot into its update firmware
        RebootRequested = 9,
        WaitProtocols = 10,
        StartingTransfer = 11,
        Transferring = 12,
        Restarting = 15,
        WaitRestart = 16,  // the instrument left the bus to restart its new OS
    };

    // "WaitMode" and so on, for the log.
    static const char* StateName(State state);

    // The largest request buffer, whatever frame size a device reports.
    static constexpr uint32_t kBufferCapacity = CITProtocol::kMaxTransferSize;
    static constexpr uint8_t kModeUpdate = 4;
    static constexpr uint8_t kModeNormal = 0;
    // The version and build the USB layer lists when the instrument did not tell them.
    static constexpr uint16_t kVersionUnread = 0xFFFF;

    // Registers itself on the port; a port that is open already gets no version query from it. `completion`
    // (not owned, may be null) hears of every verified update.
    // `name` names the instrument in the log's lines (as SetName does).
    CUpdateEngine(IProgress* progress, Ondel::Port::IDevicePort* port, IUpdateCompletion* completion,
                  const std::string& name = {});
    ~CUpdateEngine() override;

    // Checks the OS image and keeps its version and build for the final comparison; shows the version on
    // the OS line, or the error on the status line.
    bool ValidateImage(const uint8_t* data, uint32_t size);
    // Takes an image checked already (once, by COsImage): reports the check as ValidateImage does and keeps
    // its version and build. The image must outlive the engine's updates.
    bool UseImage(const COsImage& image);
    // Names the instrument in the log's lines of this engine and its transfer ("engine VV-000001").
    void SetName(const std::string& name);
    // Called on every change of state, after it.
    void SetStateListener(std::function<void(State)> listener);
    // Called when the instrument starts coming back from a reboot (true: it left the bus) and when that is
    // over (false: the tool asks it to change something, the first erase, or checks the new OS's version;
    // or the update ended).
    void SetComingBackListener(std::function<void(bool)> listener);
    static wxString FormatVersion(uint16_t version, uint16_t build);

    // Starts an update with the image (which must outlive it). False, with the reason shown, when the
    // engine is not idle, no instrument is connected, or the image is not the one that passed validation.
    bool StartUpdate(const uint8_t* data, uint32_t size);
    // An update is under way: closing the tool needs the user's consent.
    bool IsBusy() const { return m_state != Idle && m_state != Failed; }
    // The instrument is coming back from a reboot: from its leaving the bus until the tool asks it to change
    // something. Leaving the bus once more meanwhile (a connector or hub that bounces, a firmware that
    // enumerates twice) is followed, not a lost contact.
    bool IsComingBack() const { return m_comingBack; }

    State GetState() const { return m_state; }
    CITProtocol* GetTransfer() const { return m_transfer.get(); }

    void ITProtocolFinished(bool success) override;

    void OnOpen() override;
    void OnClose() override;
    void OnError(Tavik::Port::PortError* error) override;
    void OnTimeout() override;

    virtual void OnConnected(uint16_t version, uint16_t build);
    virtual void OnDisconnected();

    void OnReqSetSerial(const Tavik::Protocol::Ctrl::CReqSetSerial&) override {}
    void OnQryVersionSpec(const Tavik::Protocol::Ctrl::CQryVersionSpec&) override {}
    void OnReqBoot(const Tavik::Protocol::Ctrl::CReqBoot&) override {}
    void OnReqReboot(const Tavik::Protocol::Ctrl::CReqReboot&) override {}
    void OnQryProtocol(const Tavik::Protocol::Ctrl::CQryProtocol&) override {}
    void OnQryVersion(const Tavik::Protocol::Ctrl::CQryVersion&) override {}
    void OnAckSetSerial(const Tavik::Protocol::Ctrl::CAckSetSerial&) override {}
    void OnRpyVersionSpec(const Tavik::Protocol::Ctrl::CRpyVersionSpec& reply) override;
    void OnRpyProtocol(const Tavik::Protocol::Ctrl::CRpyProtocol& reply) override;
    void OnRpyVersion(const Tavik::Protocol::Ctrl::CRpyVersion& reply) override;

private:
    bool PrepareBuffer();
    void ShowCurrentOs(uint16_t version, uint16_t build);
    void StartTransfer();
    void CompleteRestart(uint16_t version, uint16_t build);
    void SetComingBack(bool comingBack);
    // The instrument left the bus again before it was asked to change anything: wait for it once more.
    void FollowBounce();

    void QueryVersionSpec(uint8_t component, State next);
    void QueryVersion();
    void RequestReboot(uint8_t mode, State next);
    // Builds the request in the buffer, enters `next` and sends it; queries then start the time-out.
    void Request(Tavik::Port::CMsgBase& msg, State next, bool answered);

    void Unexpected(const char* event);
    // Shows the failure's text and enters Failed.
    void Fail(const wxString& text, UpdateReason reason);
    void EnterFailed(UpdateReason reason, const wxString& text);
    bool IsUpdating() const;
    void Report(UpdateResult result, const wxString& text, UpdateReason reason, bool updating);
    void Message(const wxString& text);
    void Status(const wxString& text);
    wxString ProductName() const;
    wxString LostProductName() const;

    std::string m_name = "engine";
    wxString m_lastText;  // the last text the engine showed
    bool m_useUi = false;
    uint16_t m_osVersion = 0xFFFF;
    uint16_t m_osBuild = 0xFFFF;
    vlog::CLoggedState<State> m_state{"engine", &StateName, Failed, vlog::Level::Info};
    IProgress* m_progress;
    Ondel::Port::IDevicePort* m_port;
    IUpdateCompletion* m_completion;
    std::unique_ptr<CITProtocol> m_transfer;
    int m_rebootCount = 0;
    bool m_comingBack = false;
    std::function<void(bool)> m_comingBackListener;
    uint32_t m_imageSize = 0;
    const uint8_t* m_imageData = nullptr;
    uint16_t m_imageBuild = 0;
    uint16_t m_imageVersion = 0;
    // The image that passed ValidateImage; only that one is sent.
    const uint8_t* m_validData = nullptr;
    uint32_t m_validSize = 0;
    // Where every request is built: allocated once, as large as the USB layer's transfer buffers; the bytes
    // of it in use are the current device's largest frame, never more.
    uint32_t m_bufferSize = 0;
    std::unique_ptr<uint8_t[]> m_buffer = std::make_unique<uint8_t[]>(kBufferCapacity);
};
