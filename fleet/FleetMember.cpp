#include "fleet/FleetMember.h"

#include "fleet/IFleetObserver.h"
#include "history/HistoryFile.h"
#include "log/Log.h"
#include "update/InstrumentName.h"
#include "update/UpdateRecord.h"

CFleetMember::CFleetMember(Ondel::USB::CFactory* factory, const CUpdateSession::Binding& binding,
                           wxEvtHandler* owner, const COsImage& image, const UpdateLimits& limits,
                           UpdateOutcome identity, IFleetObserver& observer, std::function<void()> finished,
                           const std::string& historyPath)
    : m_result(std::move(identity)), m_observer(observer), m_finished(std::move(finished))
{
    m_name = binding.serial.empty() ? binding.location : binding.serial;
    m_session = std::make_unique<CUpdateSession>(factory, binding, owner, image, limits,
                                                 CUpdateSession::Begin::WhenReady, this, this, historyPath);
}

CFleetMember::CFleetMember(UpdateOutcome settled, const COsImage& image, IFleetObserver& observer,
                           std::function<void()> finished, const std::string& historyPath)
    : m_result(std::move(settled)), m_observer(observer), m_finished(std::move(finished)), m_done(true)
{
    m_name = m_result.serial && !m_result.serial->empty() ? *m_result.serial : m_result.location;
    vlog::Info("fleet {}: {} ({}): {}", m_name, ResultName(m_result.result), ReasonName(m_result.reason),
               m_result.text);
    m_result.start = m_result.end = std::chrono::system_clock::now();
    if (!historyPath.empty() &&
        !AppendHistory(historyPath, MakeHistoryRecord(m_result, image), m_result.historyError))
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
        m_session->GiveUp(CUpdateSession::DuplicateSerialText(m_name), UpdateReason::DuplicateSerial);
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

// The plan's identity stays: an instrument never started is named as the plan listed it.
void CFleetMember::OnUpdateEnded(const UpdateOutcome& outcome)
{
    if (m_done)
        return;
    m_done = true;
    const UpdateOutcome identity = m_result;
    m_result = outcome;
    m_result.serial = identity.serial;
    m_result.location = identity.location;
    m_observer.OnMemberFinished(m_result);
    if (m_finished)
        m_finished();
}
