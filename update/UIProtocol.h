#pragma once

#include "log/LoggedState.h"
#include "port/TimeoutHandler.h"
#include "protocol/ui/UIBase.h"
#include "update/IUIFinish.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Ondel::Protocol::UI {

// The tool's side of the UI protocol: asks what the instrument's display offers, takes it, writes texts
// and progress on it and hands it back. One request with a reply at a time, each guarded by a 20 s
// time-out; texts and progress are not answered. The image-transfer client creates it and is its listener.
//
// Operations return 0 when the request went out, 2 when the client is not Idle (a reply is awaited, or it
// failed), 3 when the display has too few elements for it.
class CUIProtocol : public Tavik::Protocol::UI::CUIBase, public Ondel::Port::CTimeoutHandler
{
public:
    enum State { Idle = 1, WaitInfo = 2, WaitBegin = 3, WaitEnd = 4, Failed = 5 };
    enum Result : int32_t { Done = 0, NotIdle = 2, TooFewElements = 3 };
    // "WaitInfo" and so on, for the log.
    static const char* StateName(State state);
    static constexpr uint32_t kSendBufferSize = 4096;

    // Registers itself on owner (which may be null: then nothing is sent).
    CUIProtocol(Tavik::Port::CPortBase* owner, IUIFinish* listener);
    ~CUIProtocol() override;

    int32_t Begin();
    int32_t End();
    int32_t QueryInfo();
    int32_t SendText(const char* text, uint32_t element);
    int32_t SendProgress(uint32_t value, uint32_t element);
    // The status text goes to element 0, and only on a display with at least two elements.
    int32_t SetText(const char* text);
    int32_t SetProgress(uint32_t value);

    State GetState() const { return m_state; }
    uint32_t GetElementCount() const { return m_elementCount; }

    void OnError(Tavik::Port::PortError* error) override;
    void OnTimeout() override;

    void OnReqProgress(const Tavik::Protocol::UI::CReqProgress&) override {}
    void OnReqText(const Tavik::Protocol::UI::CReqText&) override {}
    void OnQryInfo(const Tavik::Protocol::UI::CQryInfo&) override {}
    void OnReqEnd(const Tavik::Protocol::UI::CReqEnd&) override {}
    void OnReqBegin(const Tavik::Protocol::UI::CReqBegin&) override {}
    void OnRpyInfo(const Tavik::Protocol::UI::CRpyInfo& msg) override;
    void OnAckEnd(const Tavik::Protocol::UI::CAckEnd& msg) override;
    void OnAckBegin(const Tavik::Protocol::UI::CAckBegin& msg) override;

    // Names the instrument in the log's lines ("display VV-000001").
    void SetName(const std::string& instrument)
    {
        m_state.SetMachine(instrument.empty() ? std::string("display") : "display " + instrument);
    }

private:
    // Writes msg into the send buffer and sends it; with a new state, enters it and starts the time-out.
    void Transmit(Tavik::Port::CMsgBase& msg);
    int32_t Request(Tavik::Port::CMsgBase& msg, State next);
    // The acknowledgement of a begin or an end: its time-out ends; where it was awaited in `awaited`, the
    // client is idle again, or failed where the instrument refused (true). Otherwise nothing changes.
    bool Acknowledged(State awaited, uint32_t result);

    Tavik::Port::CPortBase* m_owner;
    IUIFinish* m_listener;
    std::unique_ptr<uint8_t[]> m_sendBuffer;
    uint32_t m_sendBufferSize = kSendBufferSize;
    vlog::CLoggedState<State> m_state{"display", &StateName, Idle};
    uint32_t m_elementCount = 0;
    Tavik::Protocol::UI::UIElementInfo m_elements[Tavik::Protocol::UI::CRpyInfo::kMaxElements] = {};
};

}  // namespace Ondel::Protocol::UI
