#pragma once
// One instrument of a fleet update: its own port (bound to the instrument by serial number or by location),
// its own engine with its buffer, transfer and UI clients, followed through its reboots until it is updated
// or has failed. It starts its update as soon as the engine has read the instrument's versions.
#include "fleet/FleetResult.h"
#include "update/IProgress.h"
#include "update/IUpdateCompletion.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <wx/timer.h>

class CUpdateEngine;
class IFleetObserver;
namespace Ondel::Port {
class CPortUSB;
}
namespace Ondel::USB {
class CFactory;
struct DeviceFilter;
}  // namespace Ondel::USB

class CFleetMember : public IProgress, public IUpdateCompletion, private wxTimer
{
public:
    // How long an instrument may stay away after "Rebooting to update mode..." or "Restarting...".
    static constexpr int kReturnTimeoutMs = 120000;
    // How long the instrument may take to be opened and to tell its versions before its update starts.
    static constexpr int kConnectTimeoutMs = 20000;

    // `finished` is called once, when this member's result is settled.
    CFleetMember(Ondel::USB::CFactory* factory, const Ondel::USB::DeviceFilter& binding, wxEvtHandler* owner,
                 const uint8_t* image, uint32_t size, FleetResult identity, IFleetObserver& observer,
                 std::function<void()> finished);
    ~CFleetMember() override;

    // Stops the update where it is (the port closes; an instrument in its update firmware stays there) and
    // ends this member as interrupted.
    void Interrupt();

    const FleetResult& Result() const { return m_result; }
    bool IsFinished() const { return m_done; }
    const std::string& Name() const { return m_name; }
    CUpdateEngine& Engine() { return *m_engine; }

    // The return wait's time-out, at once (tests).
    bool IsWaitingForReturn() const { return m_started && IsRunning(); }
    void ExpireReturnWait()
    {
        Stop();
        Notify();
    }

    // IProgress
    void ShowProgress(int percent) override;
    void ShowMessage(const wxString& text) override;
    void ShowStatus(const wxString& text) override;
    void ShowOsInfo(const wxString&) override {}
    void EnableUpdate(bool enable) override;
    // IUpdateCompletion
    void OnUpdateCompleted() override;
    void OnUpdateFailed() override;

private:
    void Notify() override;  // the instrument was not opened, or did not come back
    void Start();
    void Follow();
    void Finish(bool updated);

    std::unique_ptr<Ondel::Port::CPortUSB> m_port;
    std::unique_ptr<CUpdateEngine> m_engine;
    const uint8_t* m_image;
    uint32_t m_size;
    FleetResult m_result;
    std::string m_name;
    IFleetObserver& m_observer;
    std::function<void()> m_finished;
    bool m_started = false;
    bool m_done = false;
    wxString m_lastText;
    std::chrono::steady_clock::time_point m_startTime;
    wxEvtHandler m_deferred;  // runs the start outside the engine's own handler
};
