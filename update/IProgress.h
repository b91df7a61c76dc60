#pragma once
// How the update engine and the image-transfer client report to the user. The main window implements it;
// tests record the calls. Every call arrives on the GUI thread.
#include <wx/string.h>

class IProgress
{
public:
    virtual void ShowProgress(int percent) = 0;          // the gauge, 0..100
    virtual void ShowMessage(const wxString& text) = 0;  // the course of the update, errors included
    virtual void ShowStatus(const wxString& text) = 0;   // the status line
    virtual void ShowOsInfo(const wxString& text) = 0;   // the OS line: the version the update installs
    virtual void EnableUpdate(bool enable) = 0;          // the Update button

protected:
    ~IProgress() = default;  // never deleted through the interface
};
