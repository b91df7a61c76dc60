#pragma once
// The tool's only window: logo, OS line, status line with the Update button, progress gauge. It carries
// the OS image (mapped from the executable, never copied), runs one update session on it (which records each
// update in the history and keeps the computer awake while one runs) and reports an update through IProgress.
#include <cstdint>
#include <memory>

#include <wx/dialog.h>

#include "platform/ResourceTable.h"
#include "update/IProgress.h"
#include "update/OsImage.h"

class wxButton;
class wxGauge;
class wxStaticText;
class CUpdateSession;

namespace Ondel::USB {
class CFactory;
}

class CImageTransferFrame : public wxDialog, public IProgress
{
public:
    // `resources` is where the OS image and the icon are looked up: the executable's own by default.
    CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size);
    CImageTransferFrame(const wxString& title, const wxPoint& pos, const wxSize& size,
                        const platform::CResourceTable& resources);
    ~CImageTransferFrame() override;

    // The update is verified: the button turns into "Done" and closes the tool. (A failed update changes
    // nothing here: the engine has said why, the button stays disabled and the window closes without a
    // question.)
    void OnUpdateCompleted();

    void ShowProgress(int percent) override;
    void ShowMessage(const wxString& text) override;
    void ShowStatus(const wxString& text) override;
    void ShowOsInfo(const wxString& text) override;
    void EnableUpdate(bool enable) override;

    const uint8_t* GetImageData() const { return m_imageData; }
    uint32_t GetImageSize() const { return m_imageSize; }

protected:
    // Whether closing must ask first.
    virtual bool IsUpdateInProgress() const;

private:
    void BuildFromLayout();
    void SetIconFrom(const platform::CResourceTable& resources);
    bool LoadOsImage(const platform::CResourceTable& resources);  // not LoadImage: a Win32 macro
    void CreateUpdateObjects();
    void FitToStatus();

    void OnUpdateButton(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void OnManagerError(wxEvent& event);

    // The objects that carry an update, created in this order after the layout and deleted in reverse: the
    // session owns the port and the engine.
    std::unique_ptr<Ondel::USB::CFactory> m_factory;
    wxStaticText* m_status = nullptr;
    wxStaticText* m_osInfo = nullptr;
    wxGauge* m_gauge = nullptr;
    wxButton* m_button = nullptr;
    bool m_done = false;
    std::unique_ptr<CUpdateSession> m_session;
    COsImage m_image;           // the resource, borrowed
    bool m_imageValid = false;  // the image was found and validated: only then can an update start
    uint32_t m_imageSize = 0;
    const uint8_t* m_imageData = nullptr;
    int m_statusWidth = 0;  // the layout's width of the status line, to which its text wraps

    wxDECLARE_EVENT_TABLE();
};
