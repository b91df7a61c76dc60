// The main window under a private X display: what it shows at start-up, what IProgress does to it, the
// Update button through an update's life, closing, and the resource failures. Saves a screenshot of the
// start-up window as app-window.png in the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/xrc/xmlres.h>

#include "app/ImageTransferApp.h"
#include "app/ImageTransferFrame.h"
#include "app/XrcPanel.h"
#include "platform/KeepAwake.h"
#include "resources/Embedded.h"
#include "tests/support/GuiMain.h"

wxIMPLEMENT_APP_NO_MAIN(CImageTransferApp);

// The application starts as it would for a user: the tests begin with its window.
const bool test::kStartApplication = true;

using test::Click;
using test::Control;
using test::GuiPumpUntil;
using test::IsAlive;
using test::Status;

namespace {

const char* const kPrompt = "Please connect your Velmar Varud to the USB port.";

bool WaitUntilGone(wxWindow* window)
{
    return GuiPumpUntil([window] { return !IsAlive(window); });
}

// A window whose update can be made to run, to reach the close confirmation.
class BusyFrame : public CImageTransferFrame
{
public:
    BusyFrame() : CImageTransferFrame("busy", wxDefaultPosition, wxDefaultSize) {}
    bool busy = true;

protected:
    bool IsUpdateInProgress() const override { return busy; }
};

class WindowTest : public testing::Test
{
protected:
    void TearDown() override
    {
        for (wxWindow* window : m_owned) {
            if (IsAlive(window))
                window->Destroy();
            EXPECT_TRUE(WaitUntilGone(window));
        }
    }

    template <typename F>
    F* Own(F* frame)
    {
        m_owned.push_back(frame);
        return frame;
    }

    CImageTransferFrame* NewFrame(const platform::CResourceTable& table = resources::Table())
    {
        return Own(new CImageTransferFrame("test", wxDefaultPosition, wxDefaultSize, table));
    }

    std::vector<wxWindow*> m_owned;
};

void SaveScreenshot(wxWindow* frame)
{
    const char* dir = std::getenv("VELMAR_BUILD_DIR");
    if (!dir)
        return;
    const wxRect area = frame->GetScreenRect();
    wxBitmap shot(area.GetWidth(), area.GetHeight());
    {
        wxScreenDC screen;
        wxMemoryDC memory(shot);
        memory.Blit(0, 0, area.GetWidth(), area.GetHeight(), &screen, area.GetX(), area.GetY());
    }
    EXPECT_TRUE(shot.SaveFile(wxString(dir) + "/app-window.png", wxBITMAP_TYPE_PNG));
}

}  // namespace

// The window that the tool opens at start-up, with the image it carries.
TEST_F(WindowTest, StartUpShowsTheImageVersionThePromptAndADisabledButton)
{
    auto* frame = dynamic_cast<CImageTransferFrame*>(wxTheApp->GetTopWindow());
    ASSERT_NE(frame, nullptr);
    Own(frame);
    EXPECT_EQ(frame->GetTitle(), "Velmar Varud OS Update");
    EXPECT_EQ(wxTheApp->GetAppName(), "Velmar Varud OS Update");
    EXPECT_EQ(wxTheApp->GetVendorName(), "Orvane");

    EXPECT_EQ(Control<wxStaticText>(frame, "ID_OS_STATIC_TEXT")->GetLabel(), "v1.50");
    EXPECT_EQ(Status(frame), kPrompt);
    auto* button = Control<wxButton>(frame, "ID_UPDATE_BUTTON");
    EXPECT_EQ(button->GetLabel(), "Update");
    EXPECT_FALSE(button->IsEnabled());
    auto* gauge = Control<wxGauge>(frame, "ID_PROGRESS_BAR");
    EXPECT_EQ(gauge->GetValue(), 0);
    EXPECT_EQ(gauge->GetRange(), 100);

    auto* logo = Control<wxStaticBitmap>(frame, "ID_LOGO");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->GetBitmap().GetSize(), wxSize(353, 61));
    wxWindow* panel = frame->FindWindow(XRCID("ID_PANEL"));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->IsKindOf(wxCLASSINFO(myXRCPanel)));
    for (wxWindow* window : wxTopLevelWindows)
        EXPECT_EQ(dynamic_cast<wxFrame*>(window), nullptr) << "the layout's frame is never made";

    const wxIconBundle icons = frame->GetIcons();
    for (int size : {16, 24, 32, 48, 64, 128})
        EXPECT_EQ(icons.GetIconOfExactSize(size).GetWidth(), size) << "icon of " << size;

    // The image is used where it lies in the executable, not copied.
    EXPECT_EQ(frame->GetImageData(), resources::OsImage().data());
    EXPECT_EQ(frame->GetImageSize(), 12582912u);

    ASSERT_TRUE(GuiPumpUntil([frame] { return frame->IsShownOnScreen(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let GTK paint before the picture
    GuiPumpUntil([] { return false; }, std::chrono::milliseconds(200));
    SaveScreenshot(frame);
}

TEST_F(WindowTest, ProgressReportsReachTheGaugeAndTheLines)
{
    CImageTransferFrame* frame = NewFrame();
    IProgress& progress = *frame;
    auto* gauge = Control<wxGauge>(frame, "ID_PROGRESS_BAR");
    progress.ShowProgress(42);
    EXPECT_EQ(gauge->GetValue(), 42);
    progress.ShowProgress(100);
    EXPECT_EQ(gauge->GetValue(), 100);
    progress.ShowProgress(250);  // out of range: held at the ends, no assertion box
    EXPECT_EQ(gauge->GetValue(), 100);
    progress.ShowProgress(-3);
    EXPECT_EQ(gauge->GetValue(), 0);

    progress.ShowOsInfo("v1.51, build 801");
    EXPECT_EQ(Control<wxStaticText>(frame, "ID_OS_STATIC_TEXT")->GetLabel(), "v1.51, build 801");

    auto* status = Control<wxStaticText>(frame, "ID_STATIC_TEXT");
    progress.ShowStatus("Sending update...");
    EXPECT_EQ(status->GetLabel(), "Sending update...");
    progress.ShowMessage("Freeing space for update...");
    EXPECT_EQ(status->GetLabel(), "Freeing space for update...");
}

// A long status text wraps to the layout's width, the window grows until all of it shows, and it gives
// the room back for a short one.
TEST_F(WindowTest, LongStatusWrapsAndTheWindowGrows)
{
    CImageTransferFrame* frame = NewFrame();
    auto* status = Control<wxStaticText>(frame, "ID_STATIC_TEXT");
    frame->ShowStatus("Short.");
    const int shortHeight = frame->GetSize().GetHeight();
    const int width = status->GetSize().GetWidth();

    const wxString text =
        "Unexpected reply to the protocol query while waiting for the instrument to restart "
        "into its update firmware. State seems broken (7).";
    frame->ShowMessage(text);
    EXPECT_EQ(Status(frame), text);
    EXPECT_GE(status->GetLabel().Freq('\n'), 2);
    EXPECT_EQ(status->GetSize().GetWidth(), width);
    const wxSize needed = status->GetTextExtent("Xg");
    EXPECT_GE(status->GetSize().GetHeight(), 3 * needed.GetHeight()) << "all lines get room";
    EXPECT_GE(frame->GetClientSize().GetHeight(), frame->GetSizer()->GetMinSize().GetHeight());
    const int longHeight = frame->GetSize().GetHeight();
    EXPECT_GE(longHeight, shortHeight);

    frame->ShowStatus("Short.");
    EXPECT_EQ(status->GetLabel(), "Short.");
    EXPECT_LE(frame->GetSize().GetHeight(), longHeight);
}

// The button through an update: disabled, enabled when the instrument's OS is known, disabled on Update,
// "Done" after a verified update, "Send" when the instrument goes away after that.
TEST_F(WindowTest, ButtonFollowsTheUpdate)
{
    CImageTransferFrame* frame = NewFrame();
    IProgress& progress = *frame;
    auto* button = Control<wxButton>(frame, "ID_UPDATE_BUTTON");
    EXPECT_FALSE(button->IsEnabled());

    progress.EnableUpdate(true);
    EXPECT_TRUE(button->IsEnabled());
    progress.EnableUpdate(false);
    EXPECT_FALSE(button->IsEnabled());
    progress.EnableUpdate(true);

    Click(frame);
    EXPECT_FALSE(button->IsEnabled());
    EXPECT_TRUE(IsAlive(frame));
    EXPECT_FALSE(platform::IsSleepInhibited()) << "no logind on this bus: nothing held, nothing hangs";

    frame->OnUpdateCompleted();
    EXPECT_EQ(button->GetLabel(), "Done");
    EXPECT_TRUE(button->IsEnabled());

    progress.EnableUpdate(false);  // unplugged after the update
    EXPECT_EQ(button->GetLabel(), "Send");
    EXPECT_FALSE(button->IsEnabled());
    progress.EnableUpdate(true);
    EXPECT_EQ(button->GetLabel(), "Send");
    EXPECT_TRUE(button->IsEnabled());
    Click(frame);  // an update again, not a close
    EXPECT_TRUE(IsAlive(frame));
    EXPECT_FALSE(button->IsEnabled());
}

TEST_F(WindowTest, DoneButtonClosesTheWindow)
{
    CImageTransferFrame* frame = NewFrame();
    frame->OnUpdateCompleted();
    Click(frame);
    EXPECT_TRUE(WaitUntilGone(frame));
}

TEST_F(WindowTest, IdleWindowClosesWithoutAQuestion)
{
    CImageTransferFrame* frame = NewFrame();
    wxTestingModalHook noBoxes;  // any modal box fails the test
    EXPECT_TRUE(frame->Close());
    EXPECT_TRUE(WaitUntilGone(frame));
}

TEST_F(WindowTest, ClosingDuringAnUpdateAsks)
{
    {
        BusyFrame* frame = Own(new BusyFrame);
        wxTEST_DIALOG(EXPECT_FALSE(frame->Close()) << "No keeps the window",
                      wxExpectModal<wxMessageDialog>(wxID_NO));
        GuiPumpUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_TRUE(IsAlive(frame));

        // A close that cannot be vetoed goes on after No.
        wxTEST_DIALOG(frame->Close(true), wxExpectModal<wxMessageDialog>(wxID_NO));
        EXPECT_TRUE(WaitUntilGone(frame));
    }
    {
        BusyFrame* frame = Own(new BusyFrame);
        wxTEST_DIALOG(frame->Close(), wxExpectModal<wxMessageDialog>(wxID_YES));
        EXPECT_TRUE(WaitUntilGone(frame));
    }
    {
        BusyFrame* frame = Own(new BusyFrame);
        frame->busy = false;
        wxTestingModalHook noBoxes;
        frame->Close();
        EXPECT_TRUE(WaitUntilGone(frame));
    }
}

TEST_F(WindowTest, ConfirmationTextAndButtons)
{
    BusyFrame* frame = Own(new BusyFrame);
    class Expect : public wxExpectModalBase<wxMessageDialog, Expect>
    {
    protected:
        int OnInvoked(wxMessageDialog* box) const override
        {
            EXPECT_EQ(box->GetMessage(), "Update is in progress. Are you sure you want to quit?");
            EXPECT_EQ(box->GetTitle(), "Velmar Update Tool");
            EXPECT_EQ(box->GetMessageDialogStyle() & (wxYES_NO | wxCANCEL | wxOK), wxYES_NO);
            EXPECT_TRUE(box->GetMessageDialogStyle() & wxICON_NONE);
            return wxID_NO;
        }
    };
    wxTEST_DIALOG(EXPECT_FALSE(frame->Close()), Expect());
    frame->busy = false;
}

// What the status line says when the image resource is missing or unusable; the OS line stays unknown.
TEST_F(WindowTest, ResourceFailuresShowTheirText)
{
    const std::span<const unsigned char> icon = resources::AppIcon();
    static const unsigned char bytes[4] = {};
    struct Case
    {
        platform::CResourceTable table;
        const char* text;
    };
    const Case cases[] = {
        {platform::CResourceTable({{"ICON", "APPICON", icon.data(), icon.data() + icon.size()}}),
         "ERROR: FindResource: Unable to find resource."},
        {platform::CResourceTable({{"BIN", 102, bytes, bytes + 4}}),
         "ERROR: FindResource: Unable to find resource."},
        {platform::CResourceTable({{"BIN", 101, nullptr, nullptr}}),
         "ERROR: LoadResource: Unable to load bin file resource."},
        {platform::CResourceTable({{"BIN", 101, bytes + 4, bytes}}),
         "ERROR: LockResource: Unable to lock bin file resource."},
        {platform::CResourceTable({{"BIN", 101, bytes, bytes + 4}}),
         "ERROR: Resource CAB-file does note validate."},
    };
    for (const Case& c : cases) {
        CImageTransferFrame* frame = NewFrame(c.table);
        EXPECT_EQ(Status(frame), c.text);
        EXPECT_EQ(Control<wxStaticText>(frame, "ID_OS_STATIC_TEXT")->GetLabel(), "Unknown OS and build");
        EXPECT_FALSE(Control<wxButton>(frame, "ID_UPDATE_BUTTON")->IsEnabled());
        // One window, with its USB layer, at a time.
        frame->Destroy();
        EXPECT_TRUE(WaitUntilGone(frame));
    }
}
