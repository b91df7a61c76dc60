#include "app/ImageTransferApp.h"

#include <algorithm>
#include <string_view>

#include "app/ImageTransferFrame.h"
#include "log/Log.h"
#include "platform/StateFolder.h"
#include "platform/usb/UsbBus.h"
#include "update/InstrumentName.h"
#include "usb/UsbBusSetup.h"

namespace {

// The toolkit's own command line takes --verbose as well; the log needs it before the toolkit parses it.
bool HasVerboseOption(int argc, char** argv)
{
    return std::any_of(argv + std::min(argc, 1), argv + argc,
                       [](const char* arg) { return arg && std::string_view(arg) == "--verbose"; });
}

}  // namespace

CImageTransferApp::CImageTransferApp() = default;

CImageTransferApp::~CImageTransferApp()
{
    vlog::Info("the tool ends");
}

bool CImageTransferApp::OnInit()
{
    vlog::Start(platform::RunLogFolder(), "velmar-update", HasVerboseOption(argc, argv));
    if (!wxApp::OnInit())
        return false;
    SetVendorName("Orvane");
    SetAppName(wxString::Format("%s OS Update", kInstrumentName));
    m_buses = StartUsbBuses();
    auto* frame = new CImageTransferFrame(GetAppName(), wxDefaultPosition, wxDefaultSize);
    SetTopWindow(frame);
    frame->Show(true);
    vlog::Info("window shown");
    return true;
}

void CImageTransferApp::OnUpdateCompleted()
{
    // The toolkit forgets the top window once it is destroyed.
    if (auto* frame = dynamic_cast<CImageTransferFrame*>(GetTopWindow()))
        frame->OnUpdateCompleted();
}

// The status line already says why; the session has let the computer sleep again.
void CImageTransferApp::OnUpdateFailed() {}
