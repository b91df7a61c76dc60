#include "tests/support/GuiMain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/toplevel.h>

namespace test {

bool GuiPumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                  const std::function<void()>& each)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        each();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace test

namespace {

// Warnings and errors would open a box and stop the run: they fail the test instead.
class FailingLog : public wxLog
{
protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override
    {
        std::fprintf(stderr, "wx log: %s\n", static_cast<const char*>(text.utf8_str()));
        if (level <= wxLOG_Warning)
            ADD_FAILURE() << "wx logged: " << text;
    }
};

}  // namespace

// Fontconfig keeps its caches until the process ends; the leak checker of the sanitizer build would
// count them against the window.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // No real logind: the Update button's keep-awake request must find no bus and do nothing.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmar-test-bus", 1);
    if (!wxEntryStart(argc, argv))
        return 2;
    delete wxLog::SetActiveTarget(new FailingLog);
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
        ADD_FAILURE_AT(file.utf8_str().data(), line) << "wx assertion in " << func << ": " << cond << " " << msg;
    });
    int result = 1;
    if (!test::kStartApplication || wxTheApp->CallOnInit()) {
        result = RUN_ALL_TESTS();
        for (wxWindow* window : wxTopLevelWindows)
            window->Destroy();
        test::GuiPumpUntil([] { return wxTopLevelWindows.empty(); });
        if (test::kStartApplication)
            wxTheApp->OnExit();
    }
    wxEntryCleanup();
    return result;
}
