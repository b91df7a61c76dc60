// The update engine against Ctrl replies scripted by hand: its states, texts, refusals, port errors and
// time-outs, each reached exactly.
#include "resources/Embedded.h"
#include "tests/protocol/Recorders.h"
#include "tests/support/SendMessage.h"
#include "tests/update/RecordingProgress.h"
#include "tests/update/SimulatedInstrument.h"
#include "tests/update/TestApp.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace ctrl = Tavik::Protocol::Ctrl;
using test::Bytes;

class UpdateEngineTest : public testing::Test
{
protected:
    UpdateEngineTest() : m_image(resources::OsImage())
    {
        m_port.Connect(m_device);
        m_device.Open();
        m_port.Open();
        m_engine = std::make_unique<CUpdateEngine>(&m_progress, &m_port, &m_installed.App());
        EXPECT_TRUE(m_engine->ValidateImage(m_image.data(), uint32_t(m_image.size())));
        m_progress.calls.clear();
    }

    void Deliver() { m_port.DeliverAll(); }
    const std::vector<std::string>& Requests() const { return m_instrument.log.calls; }
    std::string LastMessage() const
    {
        for (auto it = m_progress.calls.rbegin(); it != m_progress.calls.rend(); ++it)
            if (it->rfind("ShowMessage ", 0) == 0)
                return it->substr(12);
        return {};
    }

    void ReplyVersionSpec(uint8_t status, uint16_t version = 140, uint16_t build = 700)
    {
        ctrl::CRpyVersionSpec reply(&m_instrument);
        reply.status = status;
        reply.version = version;
        reply.build = build;
        test::SendMessage(reply);
        Deliver();
    }
    void ReplyVersion(uint8_t mode)
    {
        ctrl::CRpyVersion reply(&m_instrument);
        reply.mode = mode;
        test::SendMessage(reply);
        Deliver();
    }
    void ReplyProtocols(std::vector<std::pair<int, int>> protocols)
    {
        ctrl::CRpyProtocol reply(&m_instrument);
        for (auto [id, version] : protocols)
            reply.SetSupported(id, version);
        test::SendMessage(reply);
        Deliver();
    }
    void Reconnect()
    {
        m_port.Close();
        m_port.Open();
        Deliver();
    }
    bool StartUpdate()
    {
        const bool started = m_engine->StartUpdate(m_image.data(), uint32_t(m_image.size()));
        Deliver();
        return started;
    }
    // Through the update firmware's protocol list to a running transfer.
    void ToTransfer()
    {
        ASSERT_TRUE(StartUpdate());
        ReplyVersion(4);
        ReplyProtocols({{2, 1}, {7, 0}});
        ASSERT_EQ(m_engine->GetState(), CUpdateEngine::Transferring);
        EXPECT_TRUE(m_engine->IsBusy());
    }

    // The transfer has ended well; the instrument restarts, off the bus.
    void ToRestart()
    {
        ToTransfer();
        m_engine->ITProtocolFinished(true);
        Deliver();
        m_port.Close();
    }

    // The instrument is back on the bus with this OS.
    void ComeBackWith(uint16_t version, uint16_t build)
    {
        m_port.version = version;
        m_port.build = build;
        m_port.Open();
    }

    test::CInstalledApp m_installed;
    std::span<const unsigned char> m_image;
    test::CToolPort m_port;
    Tavik::Port::CPortLoopback m_device;
    test::CCtrlRecorder m_instrument{&m_device};
    test::RecordingProgress m_progress;
    std::unique_ptr<CUpdateEngine> m_engine;

private:
    int m_registered = m_device.Register(&m_instrument);
};

TEST_F(UpdateEngineTest, AnInstrumentOpenAtConstructionIsNotAsked)
{
    Deliver();
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Idle);
    EXPECT_FALSE(m_engine->IsBusy());
}

TEST_F(UpdateEngineTest, ConnectReadsTheVersions)
{
    Reconnect();
    EXPECT_EQ(m_progress.calls,
              (std::vector<std::string>{"ShowMessage Velmar Varud disconnected.", "EnableUpdate 0"}));
    ASSERT_EQ(Requests(), std::vector<std::string>{"OnQryVersionSpec"});
    EXPECT_EQ(m_instrument.log.Last<ctrl::CQryVersionSpec>()->component, 0);
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::WaitOsVersion);
    EXPECT_TRUE(m_engine->IsTimeoutRunning());
    EXPECT_EQ(m_engine->GetTimeoutInterval(), 20000);

    ReplyVersionSpec(0, 151, 801);
    EXPECT_EQ(m_instrument.log.Last<ctrl::CQryVersionSpec>()->component, 4);
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::WaitBootVersion);
    ReplyVersionSpec(0, 110, 42);
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Idle);
    EXPECT_FALSE(m_engine->IsTimeoutRunning());
    EXPECT_EQ(m_progress.calls, (std::vector<std::string>{
                                    "ShowMessage Velmar Varud disconnected.", "EnableUpdate 0",
                                    "EnableUpdate 1", "ShowStatus Your current OS is v1.51, build 801."}));
}

TEST_F(UpdateEngineTest, VersionsNotAvailable)
{
    struct Case
    {
        uint8_t osStatus, bootStatus;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {3, 0, {"ShowStatus Connected, but unable to get OS version and build.", "EnableUpdate 1"}},
        {0,
         3,
         {"ShowStatus Connected, but unable to get boot version and build.", "EnableUpdate 1",
          "ShowStatus Your current OS is v1.40."}},
        {3,
         3,
         {"ShowStatus Connected, but unable to get OS version and build.",
          "ShowStatus Connected, but unable to get boot version and build.", "EnableUpdate 1"}},
    };
    for (const Case& c : cases) {
        Reconnect();
        m_progress.calls.clear();
        ReplyVersionSpec(c.osStatus);
        ReplyVersionSpec(c.bootStatus);
        EXPECT_EQ(m_progress.calls, c.calls);
        EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Idle);
    }
    // The second query goes out even when the first one fails.
    EXPECT_EQ(std::count(Requests().begin(), Requests().end(), "OnQryVersionSpec"), 6);
}

TEST_F(UpdateEngineTest, StartUpdateRefusals)
{
    // A different image than the one that passed validation, or one whose region table is broken.
    const std::vector<uint8_t> copy(m_image.begin(), m_image.end());
    EXPECT_FALSE(m_engine->StartUpdate(copy.data(), uint32_t(copy.size())));
    EXPECT_EQ(LastMessage(), "ERROR: The OS image did not validate. Update is not possible.");
    const std::vector<uint8_t> empty(64, 0);
    EXPECT_FALSE(m_engine->StartUpdate(empty.data(), uint32_t(empty.size())));
    EXPECT_EQ(m_progress.calls[m_progress.calls.size() - 2], "ShowStatus ERROR: CAB-file header is invalid.");
    EXPECT_EQ(LastMessage(), "ERROR: CAB-file header is invalid.");

    m_port.Close();
    m_progress.calls.clear();
    EXPECT_FALSE(StartUpdate());
    EXPECT_EQ(LastMessage(), "ERROR: No Velmar Varud connected.");

    m_port.Open();  // the versions are read first
    Deliver();
    EXPECT_FALSE(m_engine->StartUpdate(m_image.data(), uint32_t(m_image.size())));
    EXPECT_EQ(LastMessage(), "Cannot process files if not idle.");
    ReplyVersionSpec(0);
    ReplyVersionSpec(0);
    EXPECT_TRUE(StartUpdate());
    EXPECT_FALSE(m_engine->StartUpdate(m_image.data(), uint32_t(m_image.size())));
    EXPECT_EQ(LastMessage(), "Cannot process files if not idle.");
    EXPECT_EQ(Requests().back(), "OnQryVersion");
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::WaitMode);
    EXPECT_TRUE(m_engine->IsBusy());
}

TEST_F(UpdateEngineTest, RebootIntoUpdateModeAndBack)
{
    ASSERT_TRUE(StartUpdate());
    EXPECT_TRUE(m_engine->IsTimeoutRunning());
    ReplyVersion(0);
    EXPECT_EQ(m_instrument.log.Last<ctrl::CReqReboot>()->mode, 4);
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::RebootRequested);
    EXPECT_FALSE(m_engine->IsTimeoutRunning());  // the instrument answers by leaving the bus

    m_port.Close();
    EXPECT_EQ(LastMessage(), "Rebooting to update mode...");
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::WaitUpdateMode);
    m_port.Open();
    Deliver();
    EXPECT_EQ(Requests().back(), "OnQryVersion");
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::WaitMode);

    // Still not in update mode: one reboot is all it gets.
    ReplyVersion(0);
    EXPECT_EQ(LastMessage(), "ERROR: Synth is still not in update mode after reboot.");
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Failed);
    EXPECT_FALSE(m_engine->IsBusy());
    EXPECT_EQ(std::count(Requests().begin(), Requests().end(), "OnReqReboot"), 1);
}

TEST_F(UpdateEngineTest, ProtocolsOfTheUpdateFirmware)
{
    struct Case
    {
        std::vector<std::pair<int, int>> protocols;
        CUpdateEngine::State state;
        std::string message;
    };
    const Case cases[] = {
        {{{7, 0}, {6, 1}}, CUpdateEngine::Failed, "ERROR: Instrument does not support IT-protocol."},
        {{{7, 0}, {2, 1}}, CUpdateEngine::Transferring, ""},
        {{{2, 0}, {6, 1}}, CUpdateEngine::Transferring, ""},
    };
    for (const Case& c : cases) {
        UpdateEngineTest::TearDown();
        m_engine = std::make_unique<CUpdateEngine>(&m_progress, &m_port, &m_installed.App());
        m_engine->ValidateImage(m_image.data(), uint32_t(m_image.size()));
        m_progress.calls.clear();
        ASSERT_TRUE(StartUpdate());
        ReplyVersion(4);
        EXPECT_EQ(Requests().back(), "OnQryProtocol");
        ReplyProtocols(c.protocols);
        EXPECT_EQ(m_engine->GetState(), c.state);
        EXPECT_EQ(LastMessage(), c.message);
    }
    // The transfer client (with the display, when UI 1 is listed) is registered and has begun.
    ASSERT_NE(m_engine->GetTransfer(), nullptr);
    EXPECT_TRUE(m_port.IsRegistered(m_engine->GetTransfer()));
    EXPECT_NE(m_engine->GetTransfer()->GetUi(), nullptr);
}

TEST_F(UpdateEngineTest, TransferOutcome)
{
    ToTransfer();
    m_engine->ITProtocolFinished(true);
    EXPECT_EQ(LastMessage(), "Restarting...");
    EXPECT_EQ(m_instrument.log.Last<ctrl::CReqReboot>(), nullptr);  // not delivered yet
    Deliver();
    EXPECT_EQ(m_instrument.log.Last<ctrl::CReqReboot>()->mode, 0);
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Restarting);
    EXPECT_FALSE(m_engine->IsTimeoutRunning());
    m_port.Close();
    EXPECT_EQ(LastMessage(), "Waiting for reboot to complete...");
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::WaitRestart);

    // The instrument comes back with the image's version and build.
    ComeBackWith(150, 720);
    EXPECT_EQ(LastMessage(), "Update completed successfully.");
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Idle);
    EXPECT_EQ(m_installed.App().completed, 1);
}

TEST_F(UpdateEngineTest, FailedTransferFailsSilently)
{
    ToTransfer();
    const size_t calls = m_progress.calls.size();
    m_engine->ITProtocolFinished(false);
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Failed);
    EXPECT_EQ(m_progress.calls.size(), calls);
    EXPECT_EQ(m_installed.App().failed, 1);
}

// Every way an update ends in Failed tells the front end once (so the window lets the computer sleep);
// what follows in Failed tells it nothing more, and a transfer that reports its failure after the update
// already failed adds no text.
TEST_F(UpdateEngineTest, AFailedUpdateIsReportedToTheFrontEndOnce)
{
    struct Case
    {
        const char* name;
        std::function<void()> fail;
        std::string message;
    };
    const Case cases[] = {
        {"time-out",
         [&] {
             ASSERT_TRUE(StartUpdate());
             m_engine->Expire();
         },
         "ERROR: Timeout: No reply from synth"},
        {"port error",
         [&] {
             ASSERT_TRUE(StartUpdate());
             Tavik::Port::PortError error{2, 0};
             m_engine->OnError(&error);
         },
         "CtrlProtocol::OnError 2 (Message CRC error)"},
        {"no IT",
         [&] {
             ASSERT_TRUE(StartUpdate());
             ReplyVersion(4);
             ReplyProtocols({{7, 0}});
         },
         "ERROR: Instrument does not support IT-protocol."},
        {"failed transfer",
         [&] {
             ToTransfer();
             m_engine->ITProtocolFinished(false);
         },
         ""},
        {"lost contact, then the transfer's failure",
         [&] {
             ToTransfer();
             m_port.Close();
             m_engine->ITProtocolFinished(false);
         },
         "ERROR: Lost contact with Velmar Varud."},
        {"another version",
         [&] {
             ToRestart();
             m_port.version = 140;
             m_port.Open();
         },
         "ERROR: Update seems to have failed. Velmar Varud has version 140, build 700"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!m_port.IsOpen())
            m_port.Open();
        m_engine = std::make_unique<CUpdateEngine>(&m_progress, &m_port, &m_installed.App());
        m_engine->ValidateImage(m_image.data(), uint32_t(m_image.size()));
        m_progress.calls.clear();
        m_installed.App().failed = 0;
        c.fail();
        EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Failed);
        EXPECT_EQ(LastMessage(), c.message);
        EXPECT_EQ(m_installed.App().failed, 1);
        // Failed has no way out, and nothing more to report.
        Reconnect();
        m_engine->ITProtocolFinished(false);
        EXPECT_EQ(LastMessage(), "ERROR: Lost contact with Velmar Varud.");
        EXPECT_EQ(m_installed.App().failed, 1);
        EXPECT_EQ(m_installed.App().completed, 0);
    }

    // The version queries of a connect are no update.
    m_engine = std::make_unique<CUpdateEngine>(&m_progress, &m_port, &m_installed.App());
    m_installed.App().failed = 0;
    Reconnect();
    m_engine->Expire();
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Failed);
    EXPECT_EQ(m_installed.App().failed, 0);
}

TEST_F(UpdateEngineTest, RestartWithAnotherVersionFails)
{
    ToRestart();
    ComeBackWith(150, 719);
    EXPECT_EQ(LastMessage(), "ERROR: Update seems to have failed. Velmar Varud has version 150, build 719");
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Failed);
    EXPECT_EQ(m_installed.App().completed, 0);
}

TEST_F(UpdateEngineTest, UnexpectedEventsNameTheState)
{
    ReplyVersion(4);
    EXPECT_EQ(LastMessage(), "Unexpected CRpyVersion message. State seems broken (0).");
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Failed);

    m_engine = std::make_unique<CUpdateEngine>(&m_progress, &m_port, &m_installed.App());
    m_engine->ValidateImage(m_image.data(), uint32_t(m_image.size()));
    ASSERT_TRUE(StartUpdate());
    ReplyProtocols({{2, 1}});
    EXPECT_EQ(LastMessage(), "Unexpected CRpyProtocol message. State seems broken (7).");

    m_engine = std::make_unique<CUpdateEngine>(&m_progress, &m_port, &m_installed.App());
    m_engine->ITProtocolFinished(true);
    EXPECT_EQ(LastMessage(), "Unexpected ITProtocolFinished. State seems broken (0).");
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Failed);
}

TEST_F(UpdateEngineTest, LateVersionSpecIsDropped)
{
    ASSERT_TRUE(StartUpdate());
    const auto calls = m_progress.calls;
    ReplyVersionSpec(0);
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::WaitMode);
    EXPECT_EQ(m_progress.calls, calls);
}

TEST_F(UpdateEngineTest, ConnectOutsideTheRebootsFails)
{
    ASSERT_TRUE(StartUpdate());
    m_engine->OnConnected(150, 720);
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Failed);
    // Failed has no way out: a connect asks nothing, an update does not start.
    const size_t requests = Requests().size();
    Reconnect();
    EXPECT_EQ(Requests().size(), requests);
    EXPECT_EQ(LastMessage(), "ERROR: Lost contact with Velmar Varud.");
    EXPECT_FALSE(StartUpdate());
    EXPECT_EQ(LastMessage(), "Cannot process files if not idle.");
}

TEST_F(UpdateEngineTest, LostContact)
{
    ASSERT_TRUE(StartUpdate());
    m_port.Close();
    EXPECT_EQ(LastMessage(), "ERROR: Lost contact with Velmar Varud.");
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Failed);

    m_port.describeWhileClosed = false;
    m_port.Open();
    m_engine = std::make_unique<CUpdateEngine>(&m_progress, &m_port, &m_installed.App());
    m_engine->ValidateImage(m_image.data(), uint32_t(m_image.size()));
    ASSERT_TRUE(StartUpdate());
    m_port.Close();
    EXPECT_EQ(LastMessage(), "ERROR: Lost contact with instrument");

    // Idle without a description to name.
    m_port.Open();
    m_engine = std::make_unique<CUpdateEngine>(&m_progress, &m_port, &m_installed.App());
    m_port.Close();
    EXPECT_EQ(LastMessage(), "Please connect your Velmar Varud to the USB port.");
    EXPECT_EQ(m_progress.calls.back(), "EnableUpdate 0");
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Idle);
}

// Coming back from a reboot the instrument may leave the bus again, before it was opened or after, until
// the tool asks it to change something: the engine waits for it once more, never reporting a lost contact.
TEST_F(UpdateEngineTest, LeavingOnceMoreWhileComingBackIsFollowed)
{
    ASSERT_TRUE(StartUpdate());
    ReplyVersion(0);
    m_port.Close();
    ASSERT_EQ(m_engine->GetState(), CUpdateEngine::WaitUpdateMode);
    EXPECT_TRUE(m_engine->IsComingBack());
    m_engine->OnDisconnected();  // listed and gone again before it was opened
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::WaitUpdateMode);

    for (const char* leaves : {"WaitMode", "WaitProtocols", "Transferring"}) {
        SCOPED_TRACE(leaves);
        m_port.Open();
        Deliver();
        ASSERT_EQ(m_engine->GetState(), CUpdateEngine::WaitMode);
        if (std::string(leaves) != "WaitMode")
            ReplyVersion(4);
        if (std::string(leaves) == "Transferring")
            ReplyProtocols({{2, 1}, {7, 0}});
        ASSERT_STREQ(CUpdateEngine::StateName(m_engine->GetState()), leaves);
        Tavik::Port::PortError readFailed{19, 0};
        m_engine->OnError(&readFailed);  // the reads end as it goes
        m_port.Close();
        EXPECT_EQ(m_engine->GetState(), CUpdateEngine::WaitUpdateMode);
        EXPECT_EQ(LastMessage(), "Rebooting to update mode...");
        EXPECT_FALSE(m_engine->IsTimeoutRunning());
        EXPECT_EQ(m_engine->GetTransfer(), nullptr);
        EXPECT_EQ(m_installed.App().failed, 0);
    }
    // Back once more, in its OS: that is the reboot that did not take.
    m_port.Open();
    Deliver();
    ReplyVersion(0);
    EXPECT_EQ(LastMessage(), "ERROR: Synth is still not in update mode after reboot.");
    EXPECT_EQ(std::count(Requests().begin(), Requests().end(), "OnReqReboot"), 1);

    // After the restart too, until the new OS is checked.
    m_engine = std::make_unique<CUpdateEngine>(&m_progress, &m_port, &m_installed.App());
    m_engine->ValidateImage(m_image.data(), uint32_t(m_image.size()));
    ToRestart();
    ASSERT_EQ(m_engine->GetState(), CUpdateEngine::WaitRestart);
    m_engine->OnDisconnected();
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::WaitRestart);
    ComeBackWith(150, 720);
    EXPECT_EQ(LastMessage(), "Update completed successfully.");
    EXPECT_FALSE(m_engine->IsComingBack());
    EXPECT_EQ(m_installed.App().completed, 1);
}

TEST_F(UpdateEngineTest, TimeoutFails)
{
    ASSERT_TRUE(StartUpdate());
    ASSERT_TRUE(m_engine->IsTimeoutRunning());
    EXPECT_EQ(m_engine->GetTimeoutInterval(), 20000);
    m_engine->Expire();
    EXPECT_EQ(LastMessage(), "ERROR: Timeout: No reply from synth");
    EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Failed);
    EXPECT_FALSE(m_engine->IsBusy());
}

TEST_F(UpdateEngineTest, ReadErrorsAreIgnoredOnlyWhileTheInstrumentMayLeave)
{
    // code, reached state, ignored
    struct Case
    {
        int code;
        const char* state;
        bool ignored;
        int detail = 0;
    };
    const Case cases[] = {
        // A write that the device's leaving ended, or that found it closed already, while it may leave.
        {20, "Restarting", true, ENODEV},
        {20, "RebootRequested", true, ESHUTDOWN},
        {20, "Failed", true, EBADF},
        {20, "Restarting", false, EIO},
        {20, "Transferring", false, EBADF},
        {19, "Idle", true},
        {21, "Idle", true},
        {20, "Idle", false},
        {19, "RebootRequested", true},
        {21, "RebootRequested", true},
        {13, "RebootRequested", false},
        {19, "Restarting", true},
        {21, "Restarting", true},
        {2, "Restarting", false},
        {19, "Failed", true},
        {21, "Failed", true},
        {3, "Failed", false},
        {19, "WaitMode", false},
        {21, "WaitMode", false},
        {19, "WaitUpdateMode", true},  // coming back from the reboot: it may leave once more
        {21, "Transferring", false},
        {19, "WaitOsVersion", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.code));
        m_engine = std::make_unique<CUpdateEngine>(&m_progress, &m_port, &m_installed.App());
        m_engine->ValidateImage(m_image.data(), uint32_t(m_image.size()));
        const std::string state = c.state;
        if (state == "WaitOsVersion") {
            Reconnect();
        } else if (state != "Idle") {
            if (state == "Failed") {
                ASSERT_TRUE(StartUpdate());
                m_engine->Expire();
            } else if (state == "Restarting" || state == "Transferring") {
                ToTransfer();
                if (state == "Restarting")
                    m_engine->ITProtocolFinished(true);
            } else {
                ASSERT_TRUE(StartUpdate());
                if (state != "WaitMode")
                    ReplyVersion(0);
                if (state == "WaitUpdateMode")
                    m_port.Close();
            }
        }
        const CUpdateEngine::State before = m_engine->GetState();
        const size_t calls = m_progress.calls.size();
        Tavik::Port::PortError error{c.code, c.detail};
        m_engine->OnError(&error);
        if (c.ignored) {
            EXPECT_EQ(m_engine->GetState(), before);
            EXPECT_EQ(m_progress.calls.size(), calls);
        } else {
            EXPECT_EQ(m_engine->GetState(), CUpdateEngine::Failed);
            EXPECT_EQ(LastMessage(), "CtrlProtocol::OnError " + std::to_string(c.code) +
                                         (c.code <= 7 ? " (" + m_port.GetErrorText(&error) + ")"
                                                      : " (Loopback error " + std::to_string(c.code) + ")"));
        }
        if (!m_port.IsOpen())
            m_port.Open();
        m_port.DeliverAll();
    }
}

}  // namespace
