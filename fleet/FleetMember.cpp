#include "fleet/FleetMember.h"

#include "fleet/IFleetObserver.h"
#include "update/InstrumentName.h"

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

CFleetMember::~CFleetMember() = default;

std::string CFleetMember::InterruptedText()
{
    return std::string("Stopped. The ") + kInstrumentName +
           " may be left in its update firmware; run the update again.";
}

void CFleetMember::Interrupt()
{
    m_session->Interrupt(InterruptedText());
}

void CFleetMember::OnManagerError(const std::string& text)
{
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
