#include "cli/UpdateCommandBase.h"

#include <cstdio>

#include <wx/evtloop.h>

#include "cli/ExitCode.h"
#include "cli/Refusal.h"
#include "platform/Terminal.h"
#include "usb/Event.h"

CUpdateCommandBase::CUpdateCommandBase(const Options& options, Ondel::USB::CFactory& factory,
                                       std::string interruptWarning)
    : m_options(options), m_factory(factory), m_interruptWarning(std::move(interruptWarning))
{
}

CUpdateCommandBase::~CUpdateCommandBase()
{
    m_fleet.reset();
}

int CUpdateCommandBase::PrepareImage()
{
    if (!m_options.yes && !platform::IsTerminal(platform::StandardStream::Input))
        return Refuse(ToInt(ExitCode::Usage),
                      "velmar-update: stdin is not a terminal, so nobody can confirm: add --yes to update.");
    if (!m_image.Load(m_options.image))
        return Refuse(ToInt(ExitCode::BadImage), m_image.Error());
    m_trust = CheckImageTrust(m_options, m_image);
    if (m_trust.refusal)
        return Refuse(*m_trust.refusal, m_trust.text, m_trust.reason);
    return -1;
}

bool CUpdateCommandBase::Confirm(const std::string& question)
{
    std::fprintf(stderr, "%s", question.c_str());
    std::fflush(stderr);
    char answer[16] = {};
    if (!std::fgets(answer, sizeof answer, stdin))
        return false;
    return answer[0] == 'y' || answer[0] == 'Y';
}

int CUpdateCommandBase::Refuse(int code, const std::string& text, const std::string& reason)
{
    return PrintRefusal(m_options.json, code, text, reason);
}

InstallPolicy CUpdateCommandBase::Policy() const
{
    return {.reinstall = m_options.reinstall, .allowOlder = m_options.allowOlder};
}

void CUpdateCommandBase::ExitSoon(int code)
{
    CallAfter([code] {
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->Exit(code);
    });
}

void CUpdateCommandBase::OnInterrupt()
{
    if (!m_running)
        return;
    if (m_interrupts.OnInterrupt(CInterruptPolicy::Clock::now()) == CInterruptPolicy::Action::Warn)
        Note(m_interruptWarning);
    else
        m_fleet->Stop();
}

void CUpdateCommandBase::OnTerminate()
{
    if (m_running)
        m_fleet->Stop();
}

void CUpdateCommandBase::OnManagerError(wxEvent& event)
{
    if (m_fleet)
        m_fleet->OnManagerError(static_cast<Ondel::USB::CEvent&>(event).GetText().utf8_string());
}
