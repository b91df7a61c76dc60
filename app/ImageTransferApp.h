#pragma once
#include <wx/app.h>

// Starts the toolkit and opens the main window; the tool ends when the window is destroyed.
class CImageTransferApp : public wxApp
{
public:
    bool OnInit() override;

    // From the update engine after a verified update: passed on to the main window.
    void OnUpdateCompleted();
};

wxDECLARE_APP(CImageTransferApp);
