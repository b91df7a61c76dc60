#pragma once
#include <wx/panel.h>

// The panel class that the layout names as the subclass of "ID_PANEL". It adds nothing to wxPanel; XRC
// creates it by name through its run-time class information.
class myXRCPanel : public wxPanel
{
public:
    myXRCPanel() = default;

private:
    wxDECLARE_DYNAMIC_CLASS(myXRCPanel);
};
