#pragma once
// One instrument of a fleet update: an update session (its own port bound to the instrument by serial
// number or by location, its own engine with its buffer, transfer and UI clients, the session's time
// limits) that starts as soon as the engine has read the instrument's versions, and passes its course and
// its one outcome on to the fleet's observer under the instrument's name.
#include "update/IProgress.h"
#include "update/IUpdateCompletion.h"
#include "update/UpdateLimits.h"
#include "update/UpdateOutcome.h"
#include "update/UpdateSession.h"

#include <functional>
#include <memory>
#include <string>

class COsImage;
class IFleetObserver;
namespace Ondel::USB {
class CFactory;
}

class CFleetMember : public IProgress, public IUpdateCompletion
{
public:
    // `finished` is called once, when this member's result is settled. `identity` names the instrument as
    // the plan listed it.
    CFleetMember(Ondel::USB::CFactory* factory, const CUpdateSession::Binding& binding, wxEvtHandler* owner,
                 const COsImage& image, const UpdateLimits& limits, UpdateOutcome identity,
                 IFleetObserver& observer, std::function<void()> finished, const std::string& historyPath);
    // A member settled before anything is sent (`settled` skipped or refused, with its text and reason):
    // it starts no session, writes its history line and reports its result at once.
    CFleetMember(UpdateOutcome settled, const COsImage& image, IFleetObserver& observer,
                 std::function<void()> finished, const std::string& historyPath);
    ~CFleetMember();

    // Stops the update where it is (the port closes; an instrument in its update firmware stays there) and
    // ends this member as interrupted.
    void Interrupt();
    void OnManagerError(const std::string& text);
    // Another instrument with this one's serial number is attached: this one can no longer be told apart
    // from it, and its update ends where it is with the text that says so.
    void OnSerialClash();

    // Its outcome: settled once IsFinished.
    const UpdateOutcome& Result() const { return m_result; }
    bool IsFinished() const { return m_done; }
    const std::string& kName() const { return m_name; }
    CUpdateEngine& Engine() { return *m_session->Engine(); }
    CUpdateSession& Session() { return *m_session; }

    // The return wait's limit, at once (tests).
    bool IsWaitingForReturn() const
    {
        return m_session && m_session->Watching() == CUpdateSession::Watch::ComeBack;
    }
    void ExpireReturnWait() { m_session->ExpireLimit(); }

    static std::string InterruptedText();

    // IProgress, from the session
    void ShowProgress(int percent) override;
    void ShowMessage(const wxString& text) override;
    void ShowStatus(const wxString& text) override;
    void ShowOsInfo(const wxString&) override {}
    void EnableUpdate(bool) override {}
    // IUpdateCompletion, from the session
    void OnUpdateCompleted() override {}
    void OnUpdateFailed() override {}
    void OnUpdateEnded(const UpdateOutcome& outcome) override;

private:
    UpdateOutcome m_result;
    std::string m_name;
    IFleetObserver& m_observer;
    std::function<void()> m_finished;
    bool m_done = false;
    std::unique_ptr<CUpdateSession> m_session;
};
