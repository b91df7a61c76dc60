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
    UpdateEngineTest() : image(resources::OsImage())
    {
        port.Connect(device);
        device.Open();
        port.Open();
        engine = std::make_unique<CUpdateEngine>(&progress, &port, &installed.App());
        EXPECT_TRUE(engine->ValidateImage(image.data(), uint32_t(image.size())));
        progress.calls.clear();
    }

    void Deliver() { port.DeliverAll(); }
    const std::vector<std::string>& Requests() const { return instrument.log.calls; }
    std::string LastMessage() const
    {
        for (auto it = progress.calls.rbegin(); it != progress.calls.rend(); ++it)
            if (it->rfind("ShowMessage ", 0) == 0)
                return it->substr(12);
        return {};
    }

    void ReplyVersionSpec(uint8_t status, uint16_t version = 140, uint16_t build = 700)
    {
        ctrl::CRpyVersionSpec reply(&instrument);
        reply.status = status;
        reply.version = version;
        reply.build = build;
        test::SendMessage(reply);
        Deliver();
    }
    void ReplyVersion(uint8_t mode)
    {
        ctrl::CRpyVersion reply(&instrument);
        reply.mode = mode;
        test::SendMessage(reply);
        Deliver();
    }
    void ReplyProtocols(std::vector<std::pair<int, int>> protocols)
    {
        ctrl::CRpyProtocol reply(&instrument);
        for (auto [id, version] : protocols)
            reply.SetSupported(id, version);
        test::SendMessage(reply);
        Deliver();
    }
    void Reconnect()
    {
        port.Close();
        port.Open();
        Deliver();
    }
    bool StartUpdate()
    {
        const bool started = engine->StartUpdate(image.data(), uint32_t(image.size()));
        Deliver();
        return started;
    }
    // Through the update firmware's protocol list to a running transfer.
    void ToTransfer()
    {
        ASSERT_TRUE(StartUpdate());
        ReplyVersion(4);
        ReplyProtocols({{2, 1}, {7, 0}});
        ASSERT_EQ(engine->GetState(), CUpdateEngine::Transferring);
        EXPECT_TRUE(engine->IsBusy());
    }

    // The transfer has ended well; the instrument restarts, off the bus.
    void ToRestart()
    {
        ToTransfer();
        engine->ITProtocolFinished(true);
        Deliver();
        port.Close();
    }

    // The instrument is back on the bus with this OS.
    void ComeBackWith(uint16_t version, uint16_t build)
    {
        port.version = version;
        port.build = build;
        port.Open();
    }

    test::CInstalledApp installed;
    std::span<const unsigned char> image;
    test::CToolPort port;
    Tavik::Port::CPortLoopback device;
    test::CCtrlRecorder instrument{&device};
    test::RecordingProgress progress;
    std::unique_ptr<CUpdateEngine> engine;

private:
    int m_registered = device.Register(&instrument);
};

TEST_F(UpdateEngineTest, AnInstrumentOpenAtConstructionIsNotAsked)
{
    Deliver();
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Idle);
    EXPECT_FALSE(engine->IsBusy());
}

TEST_F(UpdateEngineTest, ConnectReadsTheVersions)
{
    Reconnect();
    EXPECT_EQ(progress.calls,
              (std::vector<std::string>{"ShowMessage Velmar Varud disconnected.", "EnableUpdate 0"}));
    ASSERT_EQ(Requests(), std::vector<std::string>{"OnQryVersionSpec"});
    EXPECT_EQ(instrument.log.Last<ctrl::CQryVersionSpec>()->component, 0);
    EXPECT_EQ(engine->GetState(), CUpdateEngine::WaitOsVersion);
    EXPECT_TRUE(engine->IsTimeoutRunning());
    EXPECT_EQ(engine->GetTimeoutInterval(), 20000);

    ReplyVersionSpec(0, 151, 801);
    EXPECT_EQ(instrument.log.Last<ctrl::CQryVersionSpec>()->component, 4);
    EXPECT_EQ(engine->GetState(), CUpdateEngine::WaitBootVersion);
    ReplyVersionSpec(0, 110, 42);
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Idle);
    EXPECT_FALSE(engine->IsTimeoutRunning());
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"ShowMessage Velmar Varud disconnected.",
                                                        "EnableUpdate 0", "EnableUpdate 1",
                                                        "ShowStatus Your current OS is v1.51, build 801."}));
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
        progress.calls.clear();
        ReplyVersionSpec(c.osStatus);
        ReplyVersionSpec(c.bootStatus);
        EXPECT_EQ(progress.calls, c.calls);
        EXPECT_EQ(engine->GetState(), CUpdateEngine::Idle);
    }
    // The second query goes out even when the first one fails.
    EXPECT_EQ(std::count(Requests().begin(), Requests().end(), "OnQryVersionSpec"), 6);
}

TEST_F(UpdateEngineTest, StartUpdateRefusals)
{
    // A different image than the one that passed validation, or one whose region table is broken.
    const std::vector<uint8_t> copy(image.begin(), image.end());
    EXPECT_FALSE(engine->StartUpdate(copy.data(), uint32_t(copy.size())));
    EXPECT_EQ(LastMessage(), "ERROR: The OS image did not validate. Update is not possible.");
    const std::vector<uint8_t> empty(64, 0);
    EXPECT_FALSE(engine->StartUpdate(empty.data(), uint32_t(empty.size())));
    EXPECT_EQ(progress.calls[progress.calls.size() - 2], "ShowStatus ERROR: CAB-file header is invalid.");
    EXPECT_EQ(LastMessage(), "ERROR: CAB-file header is invalid.");

    port.Close();
    progress.calls.clear();
    EXPECT_FALSE(StartUpdate());
    EXPECT_EQ(LastMessage(), "ERROR: No Velmar Varud connected.");

    port.Open();  // the versions are read first
    Deliver();
    EXPECT_FALSE(engine->StartUpdate(image.data(), uint32_t(image.size())));
    EXPECT_EQ(LastMessage(), "Cannot process files if not idle.");
    ReplyVersionSpec(0);
    ReplyVersionSpec(0);
    EXPECT_TRUE(StartUpdate());
    EXPECT_FALSE(engine->StartUpdate(image.data(), uint32_t(image.size())));
    EXPECT_EQ(LastMessage(), "Cannot process files if not idle.");
    EXPECT_EQ(Requests().back(), "OnQryVersion");
    EXPECT_EQ(engine->GetState(), CUpdateEngine::WaitMode);
    EXPECT_TRUE(engine->IsBusy());
}

TEST_F(UpdateEngineTest, RebootIntoUpdateModeAndBack)
{
    ASSERT_TRUE(StartUpdate());
    EXPECT_TRUE(engine->IsTimeoutRunning());
    ReplyVersion(0);
    EXPECT_EQ(instrument.log.Last<ctrl::CReqReboot>()->mode, 4);
    EXPECT_EQ(engine->GetState(), CUpdateEngine::RebootRequested);
    EXPECT_FALSE(engine->IsTimeoutRunning());  // the instrument answers by leaving the bus

    port.Close();
    EXPECT_EQ(LastMessage(), "Rebooting to update mode...");
    EXPECT_EQ(engine->GetState(), CUpdateEngine::WaitUpdateMode);
    port.Open();
    Deliver();
    EXPECT_EQ(Requests().back(), "OnQryVersion");
    EXPECT_EQ(engine->GetState(), CUpdateEngine::WaitMode);

    // Still not in update mode: one reboot is all it gets.
    ReplyVersion(0);
    EXPECT_EQ(LastMessage(), "ERROR: Synth is still not in update mode after reboot.");
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Failed);
    EXPECT_FALSE(engine->IsBusy());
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
        engine = std::make_unique<CUpdateEngine>(&progress, &port, &installed.App());
        engine->ValidateImage(image.data(), uint32_t(image.size()));
        progress.calls.clear();
        ASSERT_TRUE(StartUpdate());
        ReplyVersion(4);
        EXPECT_EQ(Requests().back(), "OnQryProtocol");
        ReplyProtocols(c.protocols);
        EXPECT_EQ(engine->GetState(), c.state);
        EXPECT_EQ(LastMessage(), c.message);
    }
    // The transfer client (with the display, when UI 1 is listed) is registered and has begun.
    ASSERT_NE(engine->GetTransfer(), nullptr);
    EXPECT_TRUE(port.IsRegistered(engine->GetTransfer()));
    EXPECT_NE(engine->GetTransfer()->GetUi(), nullptr);
}

TEST_F(UpdateEngineTest, TransferOutcome)
{
    ToTransfer();
    engine->ITProtocolFinished(true);
    EXPECT_EQ(LastMessage(), "Restarting...");
    EXPECT_EQ(instrument.log.Last<ctrl::CReqReboot>(), nullptr);  // not delivered yet
    Deliver();
    EXPECT_EQ(instrument.log.Last<ctrl::CReqReboot>()->mode, 0);
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Restarting);
    EXPECT_FALSE(engine->IsTimeoutRunning());
    port.Close();
    EXPECT_EQ(LastMessage(), "Waiting for reboot to complete...");
    EXPECT_EQ(engine->GetState(), CUpdateEngine::WaitRestart);

    // The instrument comes back with the image's version and build.
    ComeBackWith(150, 720);
    EXPECT_EQ(LastMessage(), "Update completed successfully.");
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Idle);
    EXPECT_EQ(installed.App().completed, 1);
}

TEST_F(UpdateEngineTest, FailedTransferFailsSilently)
{
    ToTransfer();
    const size_t calls = progress.calls.size();
    engine->ITProtocolFinished(false);
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Failed);
    EXPECT_EQ(progress.calls.size(), calls);
    EXPECT_EQ(installed.App().failed, 1);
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
             engine->Expire();
         },
         "ERROR: Timeout: No reply from synth"},
        {"port error",
         [&] {
             ASSERT_TRUE(StartUpdate());
             Tavik::Port::PortError error{2, 0};
             engine->OnError(&error);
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
             engine->ITProtocolFinished(false);
         },
         ""},
        {"lost contact, then the transfer's failure",
         [&] {
             ToTransfer();
             port.Close();
             engine->ITProtocolFinished(false);
         },
         "ERROR: Lost contact with Velmar Varud."},
        {"another version",
         [&] {
             ToRestart();
             port.version = 140;
             port.Open();
         },
         "ERROR: Update seems to have failed. Velmar Varud has version 140, build 700"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!port.IsOpen())
            port.Open();
        engine = std::make_unique<CUpdateEngine>(&progress, &port, &installed.App());
        engine->ValidateImage(image.data(), uint32_t(image.size()));
        progress.calls.clear();
        installed.App().failed = 0;
        c.fail();
        EXPECT_EQ(engine->GetState(), CUpdateEngine::Failed);
        EXPECT_EQ(LastMessage(), c.message);
        EXPECT_EQ(installed.App().failed, 1);
        // Failed has no way out, and nothing more to report.
        Reconnect();
        engine->ITProtocolFinished(false);
        EXPECT_EQ(LastMessage(), "ERROR: Lost contact with Velmar Varud.");
        EXPECT_EQ(installed.App().failed, 1);
        EXPECT_EQ(installed.App().completed, 0);
    }

    // The version queries of a connect are no update.
    engine = std::make_unique<CUpdateEngine>(&progress, &port, &installed.App());
    installed.App().failed = 0;
    Reconnect();
    engine->Expire();
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Failed);
    EXPECT_EQ(installed.App().failed, 0);
}

TEST_F(UpdateEngineTest, RestartWithAnotherVersionFails)
{
    ToRestart();
    ComeBackWith(150, 719);
    EXPECT_EQ(LastMessage(), "ERROR: Update seems to have failed. Velmar Varud has version 150, build 719");
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Failed);
    EXPECT_EQ(installed.App().completed, 0);
}

TEST_F(UpdateEngineTest, UnexpectedEventsNameTheState)
{
    ReplyVersion(4);
    EXPECT_EQ(LastMessage(), "Unexpected CRpyVersion message. State seems broken (0).");
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Failed);

    engine = std::make_unique<CUpdateEngine>(&progress, &port, &installed.App());
    engine->ValidateImage(image.data(), uint32_t(image.size()));
    ASSERT_TRUE(StartUpdate());
    ReplyProtocols({{2, 1}});
    EXPECT_EQ(LastMessage(), "Unexpected CRpyProtocol message. State seems broken (7).");

    engine = std::make_unique<CUpdateEngine>(&progress, &port, &installed.App());
    engine->ITProtocolFinished(true);
    EXPECT_EQ(LastMessage(), "Unexpected ITProtocolFinished. State seems broken (0).");
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Failed);
}

TEST_F(UpdateEngineTest, LateVersionSpecIsDropped)
{
    ASSERT_TRUE(StartUpdate());
    const auto calls = progress.calls;
    ReplyVersionSpec(0);
    EXPECT_EQ(engine->GetState(), CUpdateEngine::WaitMode);
    EXPECT_EQ(progress.calls, calls);
}

TEST_F(UpdateEngineTest, ConnectOutsideTheRebootsFails)
{
    ASSERT_TRUE(StartUpdate());
    engine->OnConnected(150, 720);
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Failed);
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
    port.Close();
    EXPECT_EQ(LastMessage(), "ERROR: Lost contact with Velmar Varud.");
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Failed);

    port.describeWhileClosed = false;
    port.Open();
    engine = std::make_unique<CUpdateEngine>(&progress, &port, &installed.App());
    engine->ValidateImage(image.data(), uint32_t(image.size()));
    ASSERT_TRUE(StartUpdate());
    port.Close();
    EXPECT_EQ(LastMessage(), "ERROR: Lost contact with instrument");

    // Idle without a description to name.
    port.Open();
    engine = std::make_unique<CUpdateEngine>(&progress, &port, &installed.App());
    port.Close();
    EXPECT_EQ(LastMessage(), "Please connect your Velmar Varud to the USB port.");
    EXPECT_EQ(progress.calls.back(), "EnableUpdate 0");
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Idle);
}

// Coming back from a reboot the instrument may leave the bus again, before it was opened or after, until
// the tool asks it to change something: the engine waits for it once more, never reporting a lost contact.
TEST_F(UpdateEngineTest, LeavingOnceMoreWhileComingBackIsFollowed)
{
    ASSERT_TRUE(StartUpdate());
    ReplyVersion(0);
    port.Close();
    ASSERT_EQ(engine->GetState(), CUpdateEngine::WaitUpdateMode);
    EXPECT_TRUE(engine->IsComingBack());
    engine->OnDisconnected();  // listed and gone again before it was opened
    EXPECT_EQ(engine->GetState(), CUpdateEngine::WaitUpdateMode);

    for (const char* leaves : {"WaitMode", "WaitProtocols", "Transferring"}) {
        SCOPED_TRACE(leaves);
        port.Open();
        Deliver();
        ASSERT_EQ(engine->GetState(), CUpdateEngine::WaitMode);
        if (std::string(leaves) != "WaitMode")
            ReplyVersion(4);
        if (std::string(leaves) == "Transferring")
            ReplyProtocols({{2, 1}, {7, 0}});
        ASSERT_STREQ(CUpdateEngine::StateName(engine->GetState()), leaves);
        Tavik::Port::PortError readFailed{19, 0};
        engine->OnError(&readFailed);  // the reads end as it goes
        port.Close();
        EXPECT_EQ(engine->GetState(), CUpdateEngine::WaitUpdateMode);
        EXPECT_EQ(LastMessage(), "Rebooting to update mode...");
        EXPECT_FALSE(engine->IsTimeoutRunning());
        EXPECT_EQ(engine->GetTransfer(), nullptr);
        EXPECT_EQ(installed.App().failed, 0);
    }
    // Back once more, in its OS: that is the reboot that did not take.
    port.Open();
    Deliver();
    ReplyVersion(0);
    EXPECT_EQ(LastMessage(), "ERROR: Synth is still not in update mode after reboot.");
    EXPECT_EQ(std::count(Requests().begin(), Requests().end(), "OnReqReboot"), 1);

    // After the restart too, until the new OS is checked.
    engine = std::make_unique<CUpdateEngine>(&progress, &port, &installed.App());
    engine->ValidateImage(image.data(), uint32_t(image.size()));
    ToRestart();
    ASSERT_EQ(engine->GetState(), CUpdateEngine::WaitRestart);
    engine->OnDisconnected();
    EXPECT_EQ(engine->GetState(), CUpdateEngine::WaitRestart);
    ComeBackWith(150, 720);
    EXPECT_EQ(LastMessage(), "Update completed successfully.");
    EXPECT_FALSE(engine->IsComingBack());
    EXPECT_EQ(installed.App().completed, 1);
}

TEST_F(UpdateEngineTest, TimeoutFails)
{
    ASSERT_TRUE(StartUpdate());
    ASSERT_TRUE(engine->IsTimeoutRunning());
    EXPECT_EQ(engine->GetTimeoutInterval(), 20000);
    engine->Expire();
    EXPECT_EQ(LastMessage(), "ERROR: Timeout: No reply from synth");
    EXPECT_EQ(engine->GetState(), CUpdateEngine::Failed);
    EXPECT_FALSE(engine->IsBusy());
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
        engine = std::make_unique<CUpdateEngine>(&progress, &port, &installed.App());
        engine->ValidateImage(image.data(), uint32_t(image.size()));
        const std::string state = c.state;
        if (state == "WaitOsVersion") {
            Reconnect();
        } else if (state != "Idle") {
            if (state == "Failed") {
                ASSERT_TRUE(StartUpdate());
                engine->Expire();
            } else if (state == "Restarting" || state == "Transferring") {
                ToTransfer();
                if (state == "Restarting")
                    engine->ITProtocolFinished(true);
            } else {
                ASSERT_TRUE(StartUpdate());
                if (state != "WaitMode")
                    ReplyVersion(0);
                if (state == "WaitUpdateMode")
                    port.Close();
            }
        }
        const CUpdateEngine::State before = engine->GetState();
        const size_t calls = progress.calls.size();
        Tavik::Port::PortError error{c.code, c.detail};
        engine->OnError(&error);
        if (c.ignored) {
            EXPECT_EQ(engine->GetState(), before);
            EXPECT_EQ(progress.calls.size(), calls);
        } else {
            EXPECT_EQ(engine->GetState(), CUpdateEngine::Failed);
            EXPECT_EQ(LastMessage(), "CtrlProtocol::OnError " + std::to_string(c.code) +
                                         (c.code <= 7 ? " (" + port.GetErrorText(&error) + ")"
                                                      : " (Loopback error " + std::to_string(c.code) + ")"));
        }
        if (!port.IsOpen())
            port.Open();
        port.DeliverAll();
    }
}

}  // namespace
