#pragma once
// A one-shot timer of the event loop that calls a function when it expires: a wait that holds nothing.
#include <wx/timer.h>

#include <functional>
#include <utility>

class COneShotCall : public wxTimer
{
public:
    explicit COneShotCall(std::function<void()> call) : m_call(std::move(call)) {}

    // Arms the call for `milliseconds` from now, replacing one that is armed; false when the platform timer
    // could not be started.
    bool Arm(int milliseconds) { return StartOnce(milliseconds); }
    void Notify() override;

private:
    std::function<void()> m_call;
};
