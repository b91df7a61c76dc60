#pragma once
// One instrument's update from its start to its one outcome, the same for the window, the command line and
// every member of a fleet: a port bound to the instrument (by serial number, by location, or to any
// instrument for the window) that follows it through both reboots, the engine with its clients, one set of
// time limits (UpdateLimits), the computer kept awake from the update's start to its end (CKeepAwake), the
// history line, and the outcome reported exactly once to its owner: done, failed with the most specific text
// the user was shown, or interrupted, each with a stable reason.
//
//   CUpdateSession session(factory, {serial, ""}, owner, image, UpdateLimits::Unattended(),
//                          CUpdateSession::Begin::WhenReady, &view, &completion, historyPath);
//   ... the event loop runs until completion.OnUpdateEnded(outcome) ...
//
// With Begin::OnRequest (the window) nothing starts until StartUpdate; with Begin::WhenReady (the command
// line, a fleet) the update starts as soon as the engine has read the instrument's versions. All on the GUI
// thread.
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/timer.h>

#include "platform/KeepAwake.h"
#include "update/IProgress.h"
#include "update/IUpdateCompletion.h"
#include "update/UpdateEngine.h"
#include "update/UpdateLimits.h"
#include "update/UpdateOutcome.h"

class COsImage;
namespace Ondel::Port {
class CPortUSB;
}
namespace Ondel::USB {
class CFactory;
}

class CUpdateSession : public wxEvtHandler, public IProgress, public IUpdateCompletion
{
public:
    enum class Begin { OnRequest, WhenReady };
    // The limit being watched now.
    enum class Watch { None, Connect, Leave, ComeBack, LostContact };

    // Which instrument: by serial number, else by location, else (both empty) any instrument. With both, the
    // instrument with that serial number where it is plugged in: another one with its serial number is
    // never taken for it.
    struct Binding
    {
        std::string serial;
        std::string location;
    };

    // `view` hears the course (the window, a line of the console); `completion` the outcome. Neither is
    // owned, both may be null; `image` must outlive the session. An empty `historyPath` records nothing.
    CUpdateSession(Ondel::USB::CFactory* factory, const Binding& binding, wxEvtHandler* owner,
                   const COsImage& image, const UpdateLimits& limits, Begin begin, IProgress* view,
                   IUpdateCompletion* completion, std::string historyPath);
    ~CUpdateSession() override;
    CUpdateSession(const CUpdateSession&) = delete;
    CUpdateSession& operator=(const CUpdateSession&) = delete;

    // Starts the update of the instrument the port holds. False when the engine refused (it said why); that
    // is the update's end.
    bool StartUpdate();
    // Ends the update where it is, as interrupted with `text`: the port closes, and an instrument in its
    // update firmware stays there.
    void Interrupt(const std::string& text);
    // Ends the update where it is, as failed with `text`, which the user reads: the port closes and nothing
    // more is asked of the instrument.
    void GiveUp(const std::string& text, UpdateReason reason);
    // A failure of the USB layer, kept to explain an instrument that is never opened.
    void OnManagerError(const std::string& text) { m_managerError = text; }

    // An update is under way (the window asks before closing).
    bool IsBusy() const { return m_engine && m_engine->IsBusy(); }
    bool IsStarted() const { return m_started; }
    bool IsEnded() const { return m_ended; }
    const UpdateOutcome& Outcome() const { return m_outcome; }
    // The instrument in the log and in the fleet's lines: its serial number, else its location.
    const std::string& kName() const { return m_name; }
    // Null once the session let go of them (interrupted, or given up by a limit).
    CUpdateEngine* Engine() const { return m_engine.get(); }
    Ondel::Port::CPortUSB* Port() const { return m_port.get(); }

    Watch Watching() const { return m_watch; }
    // The limit being watched ends now (tests).
    void ExpireLimit();

    static const char* WatchName(Watch watch);
    // The texts of the limits.
    static std::string NotConnectedText();
    static std::string NoRebootText();
    static std::string NotReturnedText();
    static std::string DuplicateSerialText(const std::string& serial);

    // IProgress, from the engine and its clients: logged, then passed on to the view.
    void ShowProgress(int percent) override;
    void ShowMessage(const wxString& text) override;
    void ShowStatus(const wxString& text) override;
    void ShowOsInfo(const wxString& text) override;
    void EnableUpdate(bool enable) override;

    // IUpdateCompletion, from the engine.
    void OnUpdateCompleted() override {}
    void OnUpdateFailed() override {}
    void OnUpdateEnded(const UpdateOutcome& outcome) override;
    void OnInstrumentLeft(const UpdateOutcome& lost) override;
    void OnReadFailed(const UpdateOutcome& failure) override;

private:
    void OnEngineState(CUpdateEngine::State state);
    void OnComingBack(bool comingBack);
    void StartWatch(Watch watch, UpdateLimits::Ms limit);
    void StopWatch();
    void OnLimit(wxTimerEvent& event);
    void TakeIdentity();
    void End(UpdateResult result, const std::string& text, UpdateReason reason);
    void Record();
    void Release();
    bool Quiet() const { return m_ended && m_begin == Begin::WhenReady; }

    const COsImage& m_image;
    UpdateLimits m_limits;
    Begin m_begin;
    IProgress* m_view;
    IUpdateCompletion* m_completion;
    std::string m_historyPath;
    std::string m_name;
    std::unique_ptr<Ondel::Port::CPortUSB> m_port;
    std::unique_ptr<CUpdateEngine> m_engine;
    std::unique_ptr<platform::CKeepAwake> m_awake;  // from StartUpdate to the end
    wxTimer m_limit;
    Watch m_watch = Watch::None;
    bool m_started = false;
    bool m_ended = false;
    UpdateOutcome m_outcome;
    UpdateOutcome m_pending;  // a port error's outcome, while the removal is waited for
    std::string m_lastText;
    std::string m_managerError;
};
