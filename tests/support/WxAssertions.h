#pragma once
// A failed wxWidgets assertion is a failure of the test that ran into it, with wx's file, line and text.
#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/string.h>

namespace test {

inline void FailOnWxAssertions()
{
    wxSetAssertHandler(
        [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
            ADD_FAILURE_AT(file.utf8_str().data(), line)
                << "wx assertion in " << func << ": " << cond << " " << msg;
        });
}

}  // namespace test
