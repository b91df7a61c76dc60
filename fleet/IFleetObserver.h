#pragma once
// How a fleet update reports, on the GUI thread. Every call names its instrument by its serial number (its
// location when the serial number is missing or not unique), so the front end can tag its lines.
#include "update/UpdateOutcome.h"

#include <string>

#include <wx/string.h>

class IFleetObserver
{
public:
    virtual void OnMemberProgress(const std::string& name, int percent) = 0;
    // The course of its update as the window would show it ("Rebooting to update mode...", errors, ...).
    virtual void OnMemberMessage(const std::string& name, const wxString& text) = 0;
    // What the window would show on its status line alone (the instrument's current OS, ...).
    virtual void OnMemberStatus(const std::string& name, const wxString& text)
    {
        OnMemberMessage(name, text);
    }
    virtual void OnMemberFinished(const UpdateOutcome& result) = 0;
    // Every member has finished; the results are in CFleetUpdate::Results.
    virtual void OnFleetFinished() = 0;

protected:
    ~IFleetObserver() = default;
};
