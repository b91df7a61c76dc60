#pragma once
// What the application drives of an `update`, of one instrument or of several at once: everything up to
// the confirmation, the start, and the signals and USB failures that reach it while the event loop runs.
#include <wx/event.h>

class IUpdateCommand
{
public:
    virtual ~IUpdateCommand() = default;

    // An exit code when the command ends here, or -1 to run the update (Start, then the event loop until the
    // loop is left with the command's exit code).
    virtual int Prepare() = 0;
    virtual void Start() = 0;

    virtual void OnInterrupt() = 0;
    virtual void OnTerminate() = 0;
    // The factory's reports of USB failures.
    virtual void OnManagerError(wxEvent& event) = 0;
};
