#include "tests/support/GuiMain.h"
#include "tests/support/WxAssertions.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/stattext.h>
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

bool IsAlive(wxWindow* window)
{
    return wxTopLevelWindows.Find(window) != nullptr;
}

wxString Status(wxWindow* frame)
{
    wxString label = Control<wxStaticText>(frame, "ID_STATIC_TEXT")->GetLabel();
    label.Replace("\n", " ");
    return label;
}

void Click(wxWindow* frame)
{
    auto* button = Control<wxButton>(frame, "ID_UPDATE_BUTTON");
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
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

// A loopback port held without listening, so that connecting to it is refused at once: the application's
// virtual bus watches it instead of the default port, where a simulated instrument started by hand might
// answer. Returns the socket (closed by the caller) or -1.
int HoldQuietPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    setenv("VELMAR_USBIP_PORT", std::to_string(ntohs(address.sin_port)).c_str(), 1);
    return fd;
}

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
    test::FailOnWxAssertions();
    const int quietPort = test::kStartApplication ? HoldQuietPort() : -1;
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
    if (quietPort >= 0)
        ::close(quietPort);
    return result;
}
