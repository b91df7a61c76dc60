// Test entry for tests that need wxBase: timers, pending events and an event loop, no display.
#include "tests/support/EventLoop.h"
#include "tests/support/WxAssertions.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstdlib>
#include <wx/log.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
#ifndef _WIN32
    // No real logind: an update session's keep-awake request must find no bus and do nothing.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velmar-test-bus", 1);
#endif
    wxInitializer wx;
    if (!wx.IsOk())
        return 2;
    // Log to stderr: no test may end up waiting on a log sink.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    test::FailOnWxAssertions();
    test::ActivateLoop();
    return RUN_ALL_TESTS();
}
