#include "fleet/FleetMember.h"

#include "fleet/IFleetObserver.h"
#include "history/HistoryFile.h"
#include "log/Log.h"
#include "update/InstrumentName.h"
#include "update/UpdateRecord.h"

CFleetMember::CFleetMember(Ondel::USB::CFactory* factory, const CUpdateSession::Binding& binding,
                           wxEvtHandler* owner, const COsImage& image, const UpdateLimits& limits,
                           FleetResult identity, IFleetObserver& observer, std::function<void()> finished,
                           const std::string& historyPath)
    : m_result(std::move(identity)), m_observer(observer), m_finished(std::move(finished))
{
    m_name = binding.serial.empty() ? binding.location : binding.serial;
    m_session = std::make_unique<CUpdateSession>(factory, binding, owner, image, limits,
                                                 CUpdateSession::Begin::WhenReady, this, this, historyPath);
}

CFleetMember::CFleetMember(FleetResult settled, const COsImage& image, IFleetObserver& observer,
                           std::function<void()> finished, const std::string& historyPath)
    : m_result(std::move(settled)), m_observer(observer), m_finished(std::move(finished)), m_done(true)
{
    m_name = m_result.serial.empty() ? m_result.location : m_result.serial;
    vlog::Info("fleet {}: {} ({}): {}", m_name, m_result.skipped ? "skipped" : "refused", m_result.reason,
               m_result.text);
    UpdateOutcome outcome;
    outcome.result = m_result.skipped ? UpdateResult::Skipped : UpdateResult::Refused;
    outcome.text = m_result.text;
    outcome.reason = m_result.reason;
    outcome.serial = m_result.serial;
    outcome.location = m_result.location;
    outcome.fromVersion = m_result.fromVersion;
    outcome.fromBuild = m_result.fromBuild;
    outcome.toVersion = m_result.toVersion;
    outcome.toBuild = m_result.toBuild;
    outcome.start = outcome.end = std::chrono::system_clock::now();
    if (!historyPath.empty() &&
        !AppendHistory(historyPath, MakeHistoryRecord(outcome, image), m_result.historyError))
        vlog::Warn("fleet {}: not recorded in the history: {}", m_name, m_result.historyError);
    m_observer.OnMemberFinished(m_result);
    if (m_finished)
        m_finished();
}

CFleetMember::~CFleetMember() = default;

std::string CFleetMember::InterruptedText()
{
    return std::string("Stopped. The ") + kInstrumentName +
           " may be left in its update firmware; run the update again.";
}

void CFleetMember::Interrupt()
{
    if (m_session)
        m_session->Interrupt(InterruptedText());
}

void CFleetMember::OnManagerError(const std::string& text)
{
    if (m_session)
        m_session->OnManagerError(text);
}

void CFleetMember::OnSerialClash()
{
    if (!m_done)
        m_session->GiveUp(CUpdateSession::DuplicateSerialText(m_name), reason::kDuplicateSerial);
}

void CFleetMember::ShowProgress(int percent)
{
    if (!m_done)
        m_observer.OnMemberProgress(m_name, percent);
}

void CFleetMember::ShowMessage(const wxString& text)
{
    if (!m_done)
        m_observer.OnMemberMessage(m_name, text);
}

void CFleetMember::ShowStatus(const wxString& text)
{
    if (!m_done)
        m_observer.OnMemberStatus(m_name, text);
}

void CFleetMember::OnUpdateEnded(const UpdateOutcome& outcome)
{
    if (m_done)
        return;
    m_done = true;
    m_result.updated = outcome.result == UpdateResult::Done;
    m_result.interrupted = outcome.result == UpdateResult::Interrupted;
    m_result.text = outcome.text;
    m_result.reason = outcome.reason;
    m_result.historyError = m_session ? m_session->HistoryError() : std::string();
    if (m_session && m_session->IsStarted()) {
        m_result.seconds = outcome.Seconds();
        if (!outcome.fromUpdateFirmware) {
            m_result.fromVersion = outcome.fromVersion;
            m_result.fromBuild = outcome.fromBuild;
        }
    }
    m_observer.OnMemberFinished(m_result);
    if (m_finished)
        m_finished();
}
