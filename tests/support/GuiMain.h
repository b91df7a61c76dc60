#pragma once
// Test entry for window tests (GTK, under Xvfb): the toolkit started with a log that fails the test on
// warnings, a GUI event loop to pump, and the windows left by the tests destroyed at the end; and what
// those tests need to read and press the window.
#include <chrono>
#include <functional>

#include <wx/string.h>
#include <wx/window.h>
#include <wx/xrc/xmlres.h>

namespace test {

// Defined by each window test program: whether the application's own start-up (its window, its buses)
// runs before the tests and its exit after them. Without it the application object is there but makes
// no window, and each test makes its own.
extern const bool kStartApplication;

// Runs the GUI loop until `done` holds or `limit` passes, calling `each` before every pass; returns whether
// `done` held.
bool GuiPumpUntil(
    const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5),
    const std::function<void()>& each = [] {});

// Whether a top-level window is still there (not yet destroyed).
bool IsAlive(wxWindow* window);

// A control of the window's layout by its name.
template <typename T>
T* Control(wxWindow* frame, const char* name)
{
    return dynamic_cast<T*>(frame->FindWindow(XRCID(name)));
}

// The status line as the user reads it: its wrapped lines joined again.
wxString Status(wxWindow* frame);

// Presses the Update button.
void Click(wxWindow* frame);

}  // namespace test
