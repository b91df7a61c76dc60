#include "app/ImageTransferFrame.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include "app/LayoutResources.h"
#include "history/HistoryFile.h"
#include "log/Log.h"
#include "resources/Embedded.h"
#include "update/IUpdateCompletion.h"
#include "update/InstrumentName.h"
#include "update/UpdateSession.h"
#include "usb/Event.h"
#include "usb/Factory.h"

wxBEGIN_EVENT_TABLE(CImageTransferFrame, wxDialog)
    EVT_BUTTON(XRCID("ID_UPDATE_BUTTON"), CImageTransferFrame::OnUpdateButton)
    EVT_CLOSE(CImageTransferFrame::OnCloseWindow)
    wx__DECLARE_EVT1(Ondel::USB::EVT_USB_MANAGER_ERROR, wxID_ANY,
                     wxEventHandler(CImageTransferFrame::OnManagerError))
wxEND_EVENT_TABLE()

namespace {

void AddImageHandler(wxImageHandler* handler)
{
    if (wxImage::FindHandler(handler->GetType()))
        delete handler;
    else
        wxImage::AddHandler(handler);
}

// The XRC handlers and the image formats, once for the program.
void InitHandlers()
{
    static const bool ready = [] {
        wxXmlResource::Get()->InitAllHandlers();
        AddImageHandler(new wxXPMHandler);
#if wxUSE_LIBJPEG  // the Windows build's wxMSW has no JPEG support (tools/windows/build-deps); no picture
                   // needs it
        AddImageHandler(new wxJPEGHandler);
#endif
        AddImageHandler(new wxPNGHandler);
        AddImageHandler(new wxICOHandler);  // the icon bundle is an ICO file on Linux
        return true;
    }();
    static_cast<void>(ready);
}

}  // namespace

CImageTransferFrame::CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size)
    : CImageTransferFrame(title, pos, size, resources::Table())
{
}

CImageTransferFrame::CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size,
                                         const platform::CResourceTable& resources)
    : wxDialog(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_DIALOG_STYLE, "dialog")
{
    InitHandlers();
    RegisterLayoutResources();
    m_done = false;
    BuildFromLayout();
    SetIconFrom(resources);
    FitToStatus();

    // The session's engine keeps the image's version and build for the check after the update; it shows
    // the version on the OS line, or what is wrong with the image on the status line.
    if (LoadOsImage(resources))
        m_imageValid = m_image.Borrow(m_imageData, m_imageSize, "embedded");
    CreateUpdateObjects();
    if (m_imageValid)
        ShowStatus(wxString::Format("Please connect your %s to the USB port.", kInstrumentName));
}

// The session's engine leaves the port first; the port's stream closes its device through the factory's
// manager.
CImageTransferFrame::~CImageTransferFrame()
{
    if (IsUpdateInProgress())
        m_session->Interrupt("The window was closed during the update.");
    m_session.reset();
    m_factory.reset();
}

// Any instrument, no time limits: a person watches the window. The application object hears of the end of
// an update (a verified one turns the button into "Done").
void CImageTransferFrame::CreateUpdateObjects()
{
    m_factory = std::make_unique<Ondel::USB::CFactory>(this, -1);
    m_session = std::make_unique<CUpdateSession>(
        m_factory.get(), CUpdateSession::Binding{}, this, m_image, UpdateLimits::Watched(),
        CUpdateSession::Begin::OnRequest, this, dynamic_cast<IUpdateCompletion*>(wxAppConsole::GetInstance()),
        DefaultHistoryPath());
}

void CImageTransferFrame::BuildFromLayout()
{
    wxPanel* panel = wxXmlResource::Get()->LoadPanel(this, "ID_PANEL");
    m_osInfo = XRCCTRL(*this, "ID_OS_STATIC_TEXT", wxStaticText);
    m_status = XRCCTRL(*this, "ID_STATIC_TEXT", wxStaticText);
    m_button = XRCCTRL(*this, "ID_UPDATE_BUTTON", wxButton);
    if (m_button)
        m_button->Disable();
    m_gauge = XRCCTRL(*this, "ID_PROGRESS_BAR", wxGauge);
    if (m_status)
        m_statusWidth = m_status->GetMinSize().GetWidth();

    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    if (panel)
        sizer->Add(panel, 1, 0, 0);
    SetSizerAndFit(sizer);
}

void CImageTransferFrame::SetIconFrom(const platform::CResourceTable& resources)
{
    const platform::ResourceData icon = resources.Find(resources::kIconType, resources::kIconName);
    if (icon.status != platform::ResourceStatus::Found)
        return;
    wxMemoryInputStream stream(icon.data, icon.size);
    const wxIconBundle bundle(stream, wxBITMAP_TYPE_ICO);
    if (bundle.IsOk())
        SetIcons(bundle);  // every size: the desktop picks what it shows
}

bool CImageTransferFrame::LoadOsImage(const platform::CResourceTable& resources)
{
    const platform::ResourceData image = resources.Find(resources::kImageType, resources::kImageId);
    switch (image.status) {
    case platform::ResourceStatus::Found:
        m_imageData = image.data;
        m_imageSize = image.size;
        return true;
    case platform::ResourceStatus::NotFound:
        ShowStatus("ERROR: FindResource: Unable to find resource.");
        break;
    case platform::ResourceStatus::NotLoadable:
        ShowStatus("ERROR: LoadResource: Unable to load bin file resource.");
        break;
    case platform::ResourceStatus::NotLockable:
        ShowStatus("ERROR: LockResource: Unable to lock bin file resource.");
        break;
    }
    return false;
}

bool CImageTransferFrame::IsUpdateInProgress() const
{
    return m_session && m_session->IsBusy();
}

void CImageTransferFrame::OnUpdateCompleted()
{
    if (m_button) {
        m_button->SetLabel("Done");
        m_button->Enable();
    }
    m_done = true;
    FitToStatus();
}

void CImageTransferFrame::ShowProgress(int percent)
{
    // The gauge asserts on values outside its range.
    if (m_gauge)
        m_gauge->SetValue(std::clamp(percent, 0, m_gauge->GetRange()));
}

void CImageTransferFrame::ShowMessage(const wxString& text)
{
    static_cast<IProgress*>(this)->ShowStatus(text);
}

void CImageTransferFrame::ShowStatus(const wxString& text)
{
    vlog::Info("window status: {}", text.utf8_string());
    if (!m_status)
        return;
    m_status->SetLabel(text);
    FitToStatus();
}

void CImageTransferFrame::ShowOsInfo(const wxString& text)
{
    vlog::Info("window OS line: {}", text.utf8_string());
    if (m_osInfo)
        m_osInfo->SetLabel(text);
}

void CImageTransferFrame::EnableUpdate(bool enable)
{
    if (!m_button)
        return;
    if (m_done && !enable) {
        m_done = false;
        m_button->SetLabel("Send");
    }
    m_button->Enable(enable);
    FitToStatus();
}

// GTK does not wrap a static text: break the status text into lines of the layout's width and let the
// window grow (or shrink back) around it, so every message can be read in full.
void CImageTransferFrame::FitToStatus()
{
    if (m_status && m_statusWidth > 0)
        m_status->Wrap(m_statusWidth);
    if (GetSizer()) {
        GetSizer()->SetSizeHints(this);
        Layout();
    }
}

void CImageTransferFrame::OnUpdateButton(wxCommandEvent&)
{
    if (m_done) {
        Destroy();  // the tool ends with its window
        return;
    }
    // An image that is missing or failed its checks is never sent, nor is an update started without the
    // image's version to compare the instrument's with at the end.
    if (!m_imageValid) {
        ShowStatus("ERROR: The OS image is missing or invalid. The update cannot start.");
        return;
    }
    if (m_button)
        m_button->Disable();
    // The session keeps the computer awake from here to the update's end, done or failed.
    m_session->StartUpdate();  // the engine reports through IProgress, a refusal too
}

// The USB layer's own failures end here: an instrument that another program holds, or that this user may
// not open, and the like. While an update runs, the status line shows the update's course instead.
void CImageTransferFrame::OnManagerError(wxEvent& event)
{
    if (!IsUpdateInProgress())
        ShowStatus("ERROR: " + static_cast<Ondel::USB::CEvent&>(event).GetText());
}

void CImageTransferFrame::OnCloseWindow(wxCloseEvent& event)
{
    if (!IsUpdateInProgress()) {
        Destroy();
        return;
    }
    // Closing does not stop the update: the instrument is left to finish or to be updated again.
    wxMessageDialog box(this, "Update is in progress. Are you sure you want to quit?", "Velmar Update Tool",
                        wxYES_NO | wxICON_NONE);
    switch (box.ShowModal()) {
    case wxID_YES: Destroy(); break;
    case wxID_NO:
        if (event.CanVeto())
            event.Veto();
        else
            Destroy();
        break;
    default: break;
    }
}
