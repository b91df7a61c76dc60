// Test entry for tests that need wxBase: timers, pending events and an event loop, no display.
#include "tests/support/EventLoop.h"
#include "tests/support/WxAssertions.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxInitializer wx;
    if (!wx.IsOk())
        return 2;
    // Log to stderr: no test may end up waiting on a log sink.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    test::FailOnWxAssertions();
    test::ActivateLoop();
    return RUN_ALL_TESTS();
}
