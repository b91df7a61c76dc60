#pragma once

#include "log/LoggedState.h"
#include "port/TimeoutHandler.h"
#include "protocol/it/ITBase.h"
#include "update/IITFinish.h"
#include "update/IUIFinish.h"
#include "update/OneShotCall.h"
#include "update/UIProtocol.h"
#include "update/UpdateOutcome.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <wx/string.h>

class IProgress;

// Moves the OS image into an instrument that runs its update firmware: asks where the image goes and how
// large the erase blocks are, erases the blocks the image needs, sends the image in data blocks and ends
// with the 16-bit byte sum, one request at a time, each guarded by a 20 s time-out. When the update
// firmware speaks UI, the instrument's display follows through a CUIProtocol; the window follows through
// IProgress in every case. The engine creates it, registers it, starts it and learns the outcome through
// IITFinish, once: after success, and after a failure the client has told the user of (a refusal, a
// time-out, a port error, an unexpected reply), each time after the display was handed back.
//
// No memory is allocated per block: every request is built in the engine's buffer and the block is copied
// into a buffer allocated once, in the constructor.
class CITProtocol : public Tavik::Protocol::IT::CITBase,
                    public Ondel::Protocol::UI::IUIFinish,
                    public Ondel::Port::CTimeoutHandler
{
public:
    // The numbers reach the user in the "State seems broken (%d)." texts.
    enum State {
        Constructed = 0,
        Finished = 1,  // the end was acknowledged; port errors are ignored from now on
        Broken = 2,    // the transfer failed (the engine is told once); nothing moves it on
        UiStarting = 3,
        UiDataProgress = 4,
        UiEraseText = 5,
        UiFirstEraseProgress = 6,
        UiEraseProgress = 7,
        UiReceiveText = 8,
        AwaitInfo = 9,
        AwaitErase = 11,
        AwaitXfrBegin = 12,
        AwaitXfrData = 14,
        AwaitXfrEnd = 15,
        PauseAfterErase = 16,  // every block erased; the transfer begins when the pause has passed
    };

    // "AwaitErase" and so on, for the log.
    static const char* StateName(State state);

    static constexpr int32_t kProtocolVersion = 1;
    static constexpr uint32_t kMaxDataBlock = 0x10000;
    // A frame must also fit the USB layer's bulk transfer buffer.
    static constexpr uint32_t kMaxTransferSize = 49152;
    // The largest request besides the data blocks (CReqXfrBegin); smaller frames cannot carry a transfer.
    static constexpr uint32_t kMinFrameSize = 30;
    static constexpr unsigned kPauseAfterEraseMs = 50;

    using PauseFunction = void (*)(unsigned milliseconds);

    // Does not register itself: the engine does. requestBuffer (not owned) is where every request is built.
    CITProtocol(Tavik::Port::CPortBase* port, IITFinish* finish, IProgress* progress, uint8_t* requestBuffer,
                uint32_t requestBufferSize, bool useUi);
    ~CITProtocol() override;

    void Start(const uint8_t* imageData, uint32_t imageSize);

    State GetState() const { return m_state; }
    uint32_t GetDataBlockSize() const { return m_dataBlockSize; }
    bool Succeeded() const { return m_succeeded; }
    Ondel::Protocol::UI::CUIProtocol* GetUi() const { return m_ui.get(); }
    // The pause between the last erase and the transfer runs on a one-shot timer: the event loop goes on
    // meanwhile (other instruments' transfers, this one's port), only this instrument waits. A test may
    // give a function instead that pauses (or records the pause) on the spot.
    void SetPause(PauseFunction pause) { m_pause = pause; }
    bool IsPausing() const { return m_state == PauseAfterErase; }
    // Ends the pause now, as its timer does when it expires (tests call it instead of waiting); nothing
    // happens unless the client is pausing.
    void EndPause();
    // The instrument has just come back from a reboot: until the first erase goes out, the port errors of
    // its leaving the bus once more are left to the engine, which follows it back. `changing` is called as
    // that erase goes out.
    void FollowReturn(std::function<void()> changing);
    // The first erase has gone out: from here on the instrument is being changed.
    bool IsChanging() const { return m_changing; }

    // IUIFinish
    void AfterUIBegin(bool failed) override;
    void OnEndAcked(bool failed) override;
    void OnInfoRecevied(bool failed, int32_t count,
                        const Tavik::Protocol::UI::UIElementInfo* elements) override;

    void OnError(Tavik::Port::PortError* error) override;
    void OnTimeout() override;

    void OnReqChecksum(const Tavik::Protocol::IT::CReqChecksum&) override {}
    void OnReqMemWrite(const Tavik::Protocol::IT::CReqMemWrite&) override {}
    void OnReqMemDump(const Tavik::Protocol::IT::CReqMemDump&) override {}
    void OnReqReset(const Tavik::Protocol::IT::CReqReset&) override {}
    void OnReqErase(const Tavik::Protocol::IT::CReqErase&) override {}
    void OnReqXfrEnd(const Tavik::Protocol::IT::CReqXfrEnd&) override {}
    void OnReqXfrData(const Tavik::Protocol::IT::CReqXfrData&) override {}
    void OnReqXfrBegin(const Tavik::Protocol::IT::CReqXfrBegin&) override {}
    void OnQryInfo(const Tavik::Protocol::IT::CQryInfo&) override {}
    void OnRpyChecksum(const Tavik::Protocol::IT::CRpyChecksum&) override {}
    void OnAckMemWrite(const Tavik::Protocol::IT::CAckMemWrite&) override {}
    void OnAckMemDump(const Tavik::Protocol::IT::CAckMemDump&) override {}
    void OnAckReset(const Tavik::Protocol::IT::CAckReset&) override { StopTimeout(); }
    void OnAckErase(const Tavik::Protocol::IT::CAckErase& ack) override;
    void OnAckXfrEnd(const Tavik::Protocol::IT::CAckXfrEnd& ack) override;
    void OnAckXfrData(const Tavik::Protocol::IT::CAckXfrData& ack) override;
    void OnAckXfrBegin(const Tavik::Protocol::IT::CAckXfrBegin& ack) override;
    void OnRpyInfo(const Tavik::Protocol::IT::CRpyInfo& reply) override;

    // Why the transfer broke off, once it has: the text the user was shown (empty when none was) and a
    // reason of UpdateOutcome.h.
    const wxString& FailureText() const { return m_failureText; }
    UpdateReason FailureReason() const;
    // Names the instrument in the log's lines ("transfer VV-000001").
    void SetName(const std::string& instrument);

private:
    static uint32_t DataBlockSize(const Tavik::Port::CPortBase* port, uint32_t requestBufferSize);

    void OpenUi();
    void SendQryInfo();
    void AfterUIText();
    void ContinueAfterProgress();
    // A step of the erase or the transfer is done: its progress is reported, and shown on the display
    // where there is one (in `shown`, the display's state for the step); the next step follows either way.
    void StepProgress(int percent, State shown, uint32_t displayed);
    // The step that follows the progress of `shown`.
    void ContinueAfter(State shown);
    void SendFirstErase();
    void SendNextErase();
    void SendErase();
    void AfterLastErase();
    void SendXfrBegin();
    void SendNextData();
    void ReportFinished();
    void Report();
    uint32_t DataBlocksSent() const;

    // Builds the request in the engine's buffer, enters `next`, sends and starts the time-out.
    void Request(Tavik::Port::CMsgBase& msg, State next);
    // An answer has come: the request's time-out ends. True where the answer was awaited in `awaited`;
    // otherwise the transfer fails as broken.
    bool Awaited(State awaited, const char* event);
    void Unexpected(const char* event);
    // Shows the failure's text and breaks off with it as the outcome's.
    void Fail(const wxString& text, UpdateReason reason);
    void Break();
    void Message(const wxString& text);
    void Progress(int percent);

    uint32_t m_eraseSteps = 0;
    uint32_t m_eraseIndex = 0;
    uint32_t m_targetAddress = 0;
    uint32_t m_sum = 0;
    uint32_t m_remaining = 0;
    uint32_t m_offset = 0;
    const uint8_t* m_imageData = nullptr;
    uint32_t m_imageSize = 0;
    IProgress* m_progress;
    IITFinish* m_finish;
    Tavik::Port::CPortBase* m_port;
    vlog::CLoggedState<State> m_state{"transfer", &StateName, Constructed};
    std::unique_ptr<Ondel::Protocol::UI::CUIProtocol> m_ui;
    std::unique_ptr<uint8_t[]> m_dataBuffer;
    uint32_t m_dataBlockSize;
    uint8_t* m_requestBuffer;
    uint32_t m_requestBufferSize;
    bool m_useUi;
    bool m_displayHasText = false;
    bool m_succeeded = false;
    bool m_finishing = false;  // the outcome is on its way to the engine (the display being handed back)
    bool m_reported = false;   // the engine has been told
    bool m_changing = false;   // the first erase has gone out
    bool m_followingReturn = false;
    std::function<void()> m_onChanging;
    PauseFunction m_pause = nullptr;
    COneShotCall m_pauseTimer{[this] { EndPause(); }};
    wxString m_failureText;
    std::optional<UpdateReason> m_failureReason;
    std::string m_name = "transfer";
};
