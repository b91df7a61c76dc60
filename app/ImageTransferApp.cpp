#include "app/ImageTransferApp.h"

#include "app/ImageTransferFrame.h"
#include "app/UsbBusSetup.h"
#include "platform/usb/UsbBus.h"
#include "update/InstrumentName.h"

CImageTransferApp::CImageTransferApp() = default;

CImageTransferApp::~CImageTransferApp() = default;

bool CImageTransferApp::OnInit()
{
    if (!wxApp::OnInit())
        return false;
    SetVendorName("Orvane");
    SetAppName(wxString::Format("%s OS Update", kInstrumentName));
    m_buses = StartUsbBuses();
    auto* frame = new CImageTransferFrame(GetAppName(), wxDefaultPosition, wxDefaultSize);
    SetTopWindow(frame);
    frame->Show(true);
    return true;
}

void CImageTransferApp::OnUpdateCompleted()
{
    // The toolkit forgets the top window once it is destroyed.
    if (auto* frame = dynamic_cast<CImageTransferFrame*>(GetTopWindow()))
        frame->OnUpdateCompleted();
}
