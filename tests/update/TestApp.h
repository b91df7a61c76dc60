#pragma once
// An application object of the test's own that takes the news of a verified update, installed as the
// toolkit's global application object for its lifetime (the one before it comes back afterwards).
#include "update/IUpdateCompletion.h"

#include <wx/app.h>

#include <memory>

namespace test {

class CTestApp : public wxAppConsole, public IUpdateCompletion
{
public:
    void OnUpdateCompleted() override { ++completed; }
    void OnUpdateFailed() override { ++failed; }
    int completed = 0;
    int failed = 0;
};

class CInstalledApp
{
public:
    CInstalledApp() : m_previous(wxAppConsole::GetInstance()), m_app(std::make_unique<CTestApp>())
    {
        wxAppConsole::SetInstance(m_app.get());
    }
    // An application object forgets the global one when it goes: put the previous one back after it.
    ~CInstalledApp()
    {
        m_app.reset();
        wxAppConsole::SetInstance(m_previous);
    }
    CInstalledApp(const CInstalledApp&) = delete;
    CInstalledApp& operator=(const CInstalledApp&) = delete;

    CTestApp& App() { return *m_app; }

private:
    wxAppConsole* m_previous;
    std::unique_ptr<CTestApp> m_app;
};

}  // namespace test
