// The main window with its factory, port and engine, under a private X display, against a simulated
// instrument exported by an in-process USB/IP server: the instrument's version on the status line, a whole
// update from the Update button to "Done", the close question only while the engine is busy, an update the
// instrument refuses (its text, the keep-awake request withdrawn from a mock logind, no close question), the
// USB layer's complaints on the status line, and Update refused without a valid image.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/xrc/xmlres.h>

#include "app/ImageTransferApp.h"
#include "app/ImageTransferFrame.h"
#include "platform/KeepAwake.h"
#include "platform/usb/UsbBus.h"
#include "platform/usb/UsbIpTransport.h"
#include "resources/Embedded.h"
#include "sim/Instrument.h"
#include "sim/UsbIpServer.h"
#include "tests/support/GuiMain.h"
#include "tests/support/PrivateBus.h"
#include "usb/Factory.h"
#include "usb/USBMan.h"
#include "usb/UsbBusSetup.h"
#include "usb/UsbResult.h"

wxIMPLEMENT_APP_NO_MAIN(CImageTransferApp);

// The application object is there (the engine reports a verified update to it) but makes no window: each
// test makes its own, on buses of its own.
const bool test::kStartApplication = false;

using test::Click;
using test::Control;
using test::GuiPumpUntil;
using test::IsAlive;
using test::Status;

namespace {

class WiringTest : public testing::Test
{
protected:
    void TearDown() override
    {
        if (m_frame && IsAlive(m_frame))
            m_frame->Destroy();
        GuiPumpUntil([this] { return !m_frame || !IsAlive(m_frame); }, std::chrono::seconds(5));
        wxTheApp->SetTopWindow(nullptr);
        m_frame = nullptr;
        m_bus.reset();
        m_server.reset();
    }

    // An instrument on the virtual bus, with a fault if one is given. It reboots quickly, and the bus is
    // looked at on every pass of the loop, so that no pass waits for the transport's poll or the manager's
    // 250 ms scan.
    void StartInstrument(const char* fault = nullptr)
    {
        sim::InstrumentConfig config;
        if (fault) {
            ASSERT_TRUE(config.faults.Add(fault)) << fault;
        }
        config.rebootDelay = sim::Duration(100000);
        m_server = std::make_unique<sim::CUsbIpServer>(0);
        m_server->AddInstrument(config);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
        auto virtualBus =
            std::make_unique<platform::usb::CUsbIpTransport>(m_server->Port(), std::chrono::hours(1));
        m_transport = virtualBus.get();
        m_bus = std::make_unique<platform::usb::CUsbBus>();
        m_bus->Add(std::move(virtualBus));
    }

    void LookAtTheBus()
    {
        if (m_transport)
            m_transport->Rescan();
        Ondel::USB::CUSBMan* manager = Ondel::USB::CUSBMan::Get();
        if (manager && manager->IsRunning()) {
            manager->Stop();
            manager->Notify();
        }
    }

    bool Follow(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        return GuiPumpUntil(done, limit, [this] { LookAtTheBus(); });
    }

    CImageTransferFrame* MakeFrame(const platform::CResourceTable& table = resources::Table())
    {
        m_frame = new CImageTransferFrame("test", wxDefaultPosition, wxDefaultSize, table);
        wxTheApp->SetTopWindow(m_frame);
        return m_frame;
    }

    std::unique_ptr<sim::CUsbIpServer> m_server;
    platform::usb::CUsbIpTransport* m_transport = nullptr;
    std::unique_ptr<platform::usb::CUsbBus> m_bus;
    CImageTransferFrame* m_frame = nullptr;
};

TEST_F(WiringTest, WholeUpdateFromTheWindowAsksBeforeClosingOnlyWhileBusy)
{
    StartInstrument();
    MakeFrame();
    auto* button = Control<wxButton>(m_frame, "ID_UPDATE_BUTTON");
    EXPECT_EQ(Status(m_frame), "Please connect your Velmar Varud to the USB port.");
    EXPECT_EQ(Control<wxStaticText>(m_frame, "ID_OS_STATIC_TEXT")->GetLabel(), "v1.50");
    ASSERT_TRUE(Follow([&] { return button->IsEnabled(); })) << Status(m_frame);
    EXPECT_EQ(Status(m_frame), "Your current OS is v1.40.");

    Click(m_frame);
    EXPECT_FALSE(button->IsEnabled());
    ASSERT_TRUE(Follow([&] { return Status(m_frame) == "Rebooting to update mode..."; })) << Status(m_frame);
    // Busy: the user is asked; No keeps the window and the update goes on.
    wxTEST_DIALOG(EXPECT_FALSE(m_frame->Close()), wxExpectModal<wxMessageDialog>(wxID_NO));
    EXPECT_TRUE(IsAlive(m_frame));

    ASSERT_TRUE(Follow([&] { return button->GetLabel() == "Done"; })) << Status(m_frame);
    EXPECT_EQ(Status(m_frame), "Update completed successfully.");
    EXPECT_TRUE(button->IsEnabled());
    m_server->WithInstrument(0, [](sim::CInstrument& instrument) {
        EXPECT_EQ(instrument.OsVersion(), 150);
        EXPECT_EQ(instrument.OsBuild(), 720);
        EXPECT_TRUE(instrument.OsValid());
    });

    // Idle again: closing asks nothing.
    wxTestingModalHook noBoxes;
    EXPECT_TRUE(m_frame->Close());
    EXPECT_TRUE(GuiPumpUntil([&] { return !IsAlive(m_frame); }, std::chrono::seconds(5)));
}

// An update the instrument refuses on the way ends: the refusal on the status line, the Update button
// disabled, the computer no longer kept awake, and the window closes without a question.
TEST_F(WiringTest, ARefusedUpdateEndsWithItsTextAndClosesWithoutAQuestion)
{
    test::PrivateBus systemBus(true);
    ASSERT_TRUE(systemBus.Ready());
    struct Case
    {
        const char* fault;
        const char* text;
    };
    // 12 MiB: 192 erase blocks, then 257 data blocks.
    const Case cases[] = {
        {"refuse:IT.ReqErase:1", "ERROR: Synth refused to erase block 0 (result 1)."},
        {"refuse:IT.ReqErase:97", "ERROR: Synth refused to erase block 96 (result 1)."},
        {"refuse:IT.ReqErase:192", "ERROR: Synth refused to erase block 191 (result 1)."},
        {"refuse:IT.ReqXfrData:1", "ERROR: Synth refused data block 1 (result 1)."},
        {"refuse:IT.ReqXfrData:129", "ERROR: Synth refused data block 129 (result 1)."},
        {"refuse:IT.ReqXfrData:257", "ERROR: Synth refused data block 257 (result 1)."},
        {"refuse:IT.ReqXfrEnd:1", "ERROR: Synth did not accept the update's checksum (result 1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        StartInstrument(c.fault);
        MakeFrame();
        auto* button = Control<wxButton>(m_frame, "ID_UPDATE_BUTTON");
        ASSERT_TRUE(Follow([&] { return button->IsEnabled(); })) << Status(m_frame);

        Click(m_frame);
        EXPECT_EQ(systemBus.Inhibitors(), std::vector<std::string>{"sleep:idle/block"});
        ASSERT_TRUE(Follow([&] { return Status(m_frame) == c.text; })) << Status(m_frame);
        // The instrument's display is handed back first; then the update ends.
        EXPECT_TRUE(Follow([&] { return !platform::IsSleepInhibited(); }));
        EXPECT_TRUE(GuiPumpUntil([&] { return systemBus.Inhibitors().empty(); }))
            << "the inhibitor is released";
        EXPECT_EQ(Status(m_frame), c.text);
        EXPECT_FALSE(button->IsEnabled());
        EXPECT_EQ(button->GetLabel(), "Update");

        wxTestingModalHook noBoxes;  // any modal box fails the test
        EXPECT_TRUE(m_frame->Close());
        EXPECT_TRUE(GuiPumpUntil([&] { return !IsAlive(m_frame); }, std::chrono::seconds(5)));
        TearDown();
    }
}

// An instrument this user may not open, or one that another program holds: the user learns it.
TEST_F(WiringTest, TheUsbLayersComplaintsShowOnTheStatusLine)
{
    MakeFrame();
    ASSERT_NE(Ondel::USB::CFactory::Current(), nullptr);
    const Ondel::USB::UsbResult results[] = {{Ondel::USB::RESULT_NOT_PERMITTED, EPERM},
                                             {Ondel::USB::RESULT_ALREADY_OPENED, EACCES}};
    for (const Ondel::USB::UsbResult& result : results) {
        m_frame->ShowStatus("Please connect your Velmar Varud to the USB port.");
        Ondel::USB::CFactory::Current()->OnManagerError(result);
        EXPECT_TRUE(
            GuiPumpUntil([&] { return Status(m_frame).StartsWith("ERROR: "); }, std::chrono::seconds(5)));
        EXPECT_EQ(Status(m_frame), "ERROR: " + Ondel::USB::ResultText(result));
    }
    EXPECT_TRUE(Status(m_frame).StartsWith("ERROR: Device already opened by another application"));
}

// Without an image that passed its checks, Update starts nothing and says why.
TEST_F(WiringTest, UpdateIsRefusedWithoutAValidImage)
{
    static const unsigned char bytes[16] = {};
    const platform::CResourceTable tables[] = {
        platform::CResourceTable({}),                                 // no image at all
        platform::CResourceTable({{"BIN", 101, bytes, bytes + 16}}),  // an image that does not validate
    };
    for (const platform::CResourceTable& table : tables) {
        MakeFrame(table);
        m_frame->EnableUpdate(true);  // as when an instrument connects
        Click(m_frame);
        EXPECT_EQ(Status(m_frame), "ERROR: The OS image is missing or invalid. The update cannot start.");
        EXPECT_FALSE(platform::IsSleepInhibited());
        m_frame->Destroy();
        GuiPumpUntil([&] { return !IsAlive(m_frame); }, std::chrono::seconds(5));
        m_frame = nullptr;
    }
}

TEST(UsbBuses, TheVirtualBusIsWatchedOnlyOnAPortTheEnvironmentNames)
{
    EXPECT_EQ(ParsePort("41000"), 41000);
    EXPECT_EQ(ParsePort("65535"), 65535);
    for (const char* bad : {"", "0", "65536", "12a", " 80", "-1"})
        EXPECT_FALSE(ParsePort(bad).has_value()) << bad;
    EXPECT_FALSE(ParsePort(nullptr).has_value());

    // Without VELMAR_USBIP_PORT nothing on 127.0.0.1 is taken for an instrument, not even on 3240.
    const char* set = std::getenv("VELMAR_USBIP_PORT");
    const std::string kept = set != nullptr ? set : "";
    unsetenv("VELMAR_USBIP_PORT");
    EXPECT_FALSE(VirtualBusPort().has_value());
    setenv("VELMAR_USBIP_PORT", "3240", 1);
    EXPECT_EQ(VirtualBusPort(), 3240);
    setenv("VELMAR_USBIP_PORT", "usbip", 1);
    EXPECT_FALSE(VirtualBusPort().has_value());
    if (set != nullptr)
        setenv("VELMAR_USBIP_PORT", kept.c_str(), 1);
    else
        unsetenv("VELMAR_USBIP_PORT");
}

}  // namespace
