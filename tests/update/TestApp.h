#pragma once
// An application object of the test's own that takes the news of a verified update, installed as the
// toolkit's global application object for its lifetime (the one before it comes back afterwards).
#include "update/IUpdateCompletion.h"

#include <wx/app.h>

namespace test {

class CTestApp : public wxAppConsole, public IUpdateCompletion
{
public:
    void OnUpdateCompleted() override { ++completed; }
    int completed = 0;
};

class CInstalledApp
{
public:
    CInstalledApp() : m_previous(wxAppConsole::GetInstance()) { wxAppConsole::SetInstance(&app); }
    ~CInstalledApp() { wxAppConsole::SetInstance(m_previous); }
    CInstalledApp(const CInstalledApp&) = delete;
    CInstalledApp& operator=(const CInstalledApp&) = delete;

private:
    wxAppConsole* m_previous;  // taken before app is made

public:
    CTestApp app;
};

}  // namespace test
