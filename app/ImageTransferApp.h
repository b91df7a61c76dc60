#pragma once
#include <memory>

#include <wx/app.h>

#include "update/IUpdateCompletion.h"

namespace platform::usb {
class CUsbBus;
}

// Starts the toolkit and opens the main window; the tool ends when the window is destroyed.
class CImageTransferApp : public wxApp, public IUpdateCompletion
{
public:
    CImageTransferApp();
    ~CImageTransferApp() override;

    bool OnInit() override;

    // From the update session after a verified update (passed on to the main window), and after a failed one
    // (nothing to do).
    void OnUpdateCompleted() override;
    void OnUpdateFailed() override;

private:
    // Where instruments are found: real ones through libusb and simulated ones on the virtual bus. It
    // outlives the window, whose port may hold a device of it open until the window is gone.
    std::unique_ptr<platform::usb::CUsbBus> m_buses;
};

wxDECLARE_APP(CImageTransferApp);
