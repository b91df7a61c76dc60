// Whole updates of the simulated instrument by the update engine, on the wxBase event loop: the road
// through both reboots and the transfer, and the ways it goes wrong.
#include "resources/Embedded.h"
#include "sim/MessageKey.h"
#include "tests/support/EventLoop.h"
#include "tests/update/RecordingProgress.h"
#include "tests/update/SimulatedInstrument.h"
#include "tests/update/TestApp.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Starts from the healthy configuration and adds the named faults. The check matters: with a
// misspelt fault that was quietly dropped, a test would run against a healthy instrument.
sim::InstrumentConfig Config(std::initializer_list<const char*> faults = {})
{
    sim::InstrumentConfig config = test::CSimulatedInstrument::Config();
    for (const char* fault : faults)
        EXPECT_TRUE(config.faults.Add(fault)) << fault;
    return config;
}

// The engine, writing down what its transfer client reports.
class CountingEngine : public CUpdateEngine
{
public:
    using CUpdateEngine::CUpdateEngine;
    // Noted before the engine reacts, then passed on, because the engine needs the report to carry
    // on with the update or fail it.
    void ITProtocolFinished(bool success) override
    {
        reports.push_back(success);
        CUpdateEngine::ITProtocolFinished(success);
    }
    std::vector<bool> reports;
};

// The engine on a port that waits for the instrument, as the window builds it; the instrument is plugged in
// by the test.
class EngineOnSim
{
public:
    // The device starts unplugged, so the engine is there before the instrument appears.
    explicit EngineOnSim(sim::InstrumentConfig config = Config())
        : device(std::move(config), false), image(resources::OsImage())
    {
        // Built in the body because it needs the progress, the port and the application object.
        // Whatever validating the image shows is cleared, so tests see just what follows.
        engine = std::make_unique<CountingEngine>(&progress, &device.port, &installed.App());
        EXPECT_TRUE(engine->ValidateImage(image.data(), uint32_t(image.size())));
        progress.calls.clear();
    }

    // Plugged in, versions read.
    bool Connect()
    {
        // Waits for both the state and the enabled button, for up to 10 seconds. Has() looks at
        // every call since the last clear, so clear the calls before connecting a second time, or
        // the earlier "EnableUpdate 1" already counts.
        device.instrument.Plug();
        return test::PumpUntil(
            [&] { return engine->GetState() == CUpdateEngine::Idle && Has("EnableUpdate 1"); }, 10s);
    }
    // True means that the update started and ended, not that it succeeded: a failed engine is no
    // longer busy either. Tests have to check the state or the messages for the outcome.
    bool Update()
    {
        if (!engine->StartUpdate(image.data(), uint32_t(image.size())))
            return false;
        return test::PumpUntil([&] { return !engine->IsBusy(); }, 60s);
    }
    // Compares the whole recorded line, prefix included, as in "ShowStatus Your current OS is
    // v1.40."
    bool Has(const std::string& call) const
    {
        return std::find(progress.calls.begin(), progress.calls.end(), call) != progress.calls.end();
    }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        // Keeps the lines that start with "ShowMessage " and cuts off those 12 characters, leaving
        // out status, progress and button calls.
        for (const std::string& call : progress.calls)
            if (call.rfind("ShowMessage ", 0) == 0)
                out.push_back(call.substr(12));
        return out;
    }
    // The name must be one that ParseMessageName knows, since its result is dereferenced at once.
    int Received(const char* name) const { return device.instrument.Received(*sim::ParseMessageName(name)); }

    // The order of the members matters. The engine comes last and is destroyed first, while the
    // application object, the port and the progress it was given still exist.
    test::CInstalledApp installed;
    test::CSimulatedInstrument device;
    std::span<const unsigned char> image;
    test::RecordingProgress progress;
    std::unique_ptr<CountingEngine> engine;
};

TEST(UpdateEngineSim, UpdatesTheInstrumentFromItsOs)
{
    EngineOnSim t;
    ASSERT_TRUE(t.Connect());
    // The simulated instrument starts with version 140, shown as v1.40.
    EXPECT_TRUE(t.Has("ShowStatus Your current OS is v1.40."));
    t.progress.calls.clear();

    ASSERT_TRUE(t.Update());
    EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Idle);
    EXPECT_EQ(t.Messages(),
              (std::vector<std::string>{
                  "Rebooting to update mode...", "Freeing space for update...", "Sending update...",
                  "Restarting...", "Waiting for reboot to complete...", "Update completed successfully."}));
    EXPECT_EQ(t.installed.App().completed, 1);
    EXPECT_EQ(t.device.instrument.OsVersion(), 150);
    EXPECT_EQ(t.device.instrument.OsBuild(), 720);
    // One reboot into update mode and one into the new OS.
    EXPECT_EQ(t.device.instrument.RebootCount(), 2);
    // These texts appear on the instrument's own display and differ from the messages shown to the
    // user on the tool's side.
    EXPECT_EQ(t.device.instrument.Display().TextsOnly(),
              (std::vector<std::string>{"Erasing...", "Receiving..."}));
    EXPECT_EQ(t.progress.calls.back(), "ShowMessage Update completed successfully.");

    // After a verified update the next connect reads the versions again.
    t.progress.calls.clear();
    // Connect() plugs the instrument in again, so it has to be off the bus first.
    t.device.instrument.Unplug();
    ASSERT_TRUE(t.Connect());
    EXPECT_TRUE(t.Has("ShowStatus Your current OS is v1.50."));
}

TEST(UpdateEngineSim, AStartRefusedWhileBusyLeavesTheUpdateItsImage)
{
    EngineOnSim t;
    ASSERT_TRUE(t.Connect());
    // Started without pumping the loop, so the engine is still busy when the second start comes.
    ASSERT_TRUE(t.engine->StartUpdate(t.image.data(), uint32_t(t.image.size())));
    // The same size but all zeros: had the refused start swapped the image, the update could not
    // end with version 150.
    const std::vector<uint8_t> other(t.image.size(), 0);
    EXPECT_FALSE(t.engine->StartUpdate(other.data(), uint32_t(other.size())));
    EXPECT_EQ(t.Messages().back(), "Cannot process files if not idle.");
    ASSERT_TRUE(test::PumpUntil([&] { return !t.engine->IsBusy(); }, 60s));
    EXPECT_EQ(t.Messages().back(), "Update completed successfully.");
    EXPECT_EQ(t.device.instrument.OsVersion(), 150);
}

TEST(UpdateEngineSim, AnInstrumentInUpdateModeIsNotRebootedFirst)
{
    sim::InstrumentConfig config = Config({"no-ui"});
    config.startInUpdateFirmware = true;
    EngineOnSim t(config);
    ASSERT_TRUE(t.Connect());
    ASSERT_TRUE(t.Update());
    EXPECT_EQ(t.Messages(), (std::vector<std::string>{"Freeing space for update...", "Sending update...",
                                                      "Restarting...", "Waiting for reboot to complete...",
                                                      "Update completed successfully."}));
    // A start from the normal OS takes two reboots, so a count of 1 shows that the first was
    // skipped.
    EXPECT_EQ(t.Received("Ctrl.ReqReboot"), 1);  // the restart into the new OS only
    EXPECT_EQ(t.Received("Ctrl.QryProtocol"), 1);
    // An update firmware without UI: nothing on its display.
    EXPECT_EQ(t.device.instrument.Display().Begins(), 0);
    EXPECT_TRUE(t.device.instrument.Display().Progress().empty());
}

// A refused erase, data block or end sum ends the update: the refusal's text, the display handed back, one
// report of the failed transfer, the engine Failed and the front end told once; nothing more is sent.
TEST(UpdateEngineSim, RefusalsEndTheUpdate)
{
    // One refusal and the message it must produce. Erase blocks are numbered from 0 in the text
    // and data blocks from 1, so refusing erase request 97 names block 96, while refusing data
    // request 129 names block 129.
    struct Case
    {
        const char* request;
        int refused;  // the refused request, counted from 1
        const char* text;
    };
    // 12 MiB: 192 erase blocks of 64 KiB, then 257 data blocks of up to 49,130 bytes.
    const Case cases[] = {
        {"IT.ReqErase", 1, "ERROR: Synth refused to erase block 0 (result 1)."},
        {"IT.ReqErase", 97, "ERROR: Synth refused to erase block 96 (result 1)."},
        {"IT.ReqErase", 192, "ERROR: Synth refused to erase block 191 (result 1)."},
        {"IT.ReqXfrData", 1, "ERROR: Synth refused data block 1 (result 1)."},
        {"IT.ReqXfrData", 129, "ERROR: Synth refused data block 129 (result 1)."},
        {"IT.ReqXfrData", 257, "ERROR: Synth refused data block 257 (result 1)."},
        {"IT.ReqXfrEnd", 1, "ERROR: Synth did not accept the update's checksum (result 1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Gives, for example, "refuse:IT.ReqErase:97".
        const std::string fault = std::string("refuse:") + c.request + ":" + std::to_string(c.refused);
        // Every case gets a new instrument and engine, as a failed engine and the request counters
        // would spoil the next one.
        EngineOnSim t(Config({fault.c_str()}));
        ASSERT_TRUE(t.Connect());
        ASSERT_TRUE(t.Update());
        test::PumpFor(20ms);  // anything late would come now

        const bool erasing = std::string(c.request) == "IT.ReqErase";
        std::vector<std::string> messages{"Rebooting to update mode...", "Freeing space for update..."};
        // This message comes once all blocks are erased, so a refused erase ends the list before
        // it.
        if (!erasing)
            messages.push_back("Sending update...");
        messages.push_back(c.text);
        EXPECT_EQ(t.Messages(), messages);
        EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Failed);
        EXPECT_EQ(t.engine->reports, std::vector<bool>{false});
        EXPECT_EQ(t.installed.App().failed, 1);
        EXPECT_EQ(t.installed.App().completed, 0);
        ASSERT_NE(t.engine->GetTransfer(), nullptr);
        EXPECT_EQ(t.engine->GetTransfer()->GetState(), CITProtocol::Broken);
        // A refusal is an answer, so no time-out is left running that could report a second
        // failure later.
        EXPECT_FALSE(t.engine->GetTransfer()->IsTimeoutRunning());

        // The refused request is also the last of its kind: after a refusal of erase 97, the count
        // is 97 and not 192.
        EXPECT_EQ(t.Received(c.request), c.refused);
        EXPECT_EQ(t.Received("IT.ReqXfrBegin"), erasing ? 0 : 1);
        if (std::string(c.request) == "IT.ReqXfrData") {
            EXPECT_EQ(t.Received("IT.ReqXfrEnd"), 0);
        }
        EXPECT_EQ(t.Received("Ctrl.ReqReboot"), 1);  // into the update firmware only
        EXPECT_EQ(t.device.instrument.Display().Ends(), 1);
        EXPECT_FALSE(t.device.instrument.Display().IsHeld());
    }
    // Both divisions round up. They tie the last refused numbers in the table to the embedded
    // image and fail if its size changes the block counts. At exactly 12 MiB, 256 full data blocks
    // carry 12,577,280 bytes and the 257th carries the remaining 5,632.
    EXPECT_EQ((resources::OsImage().size() + 0xFFFF) / 0x10000, 192u);
    EXPECT_EQ((resources::OsImage().size() + 49129) / 49130, 257u);
}

// An instrument that drops off the bus once more while coming back into its update firmware, before it was
// asked to change anything, is followed back and updated; one that goes at its first erase has been asked to
// change, and the contact is lost.
TEST(UpdateEngineSim, ABounceWhileComingBackIsFollowedUntilTheFirstErase)
{
    struct Case
    {
        const char* fault;
        bool updated;
    };
    const Case cases[] = {
        {"bounce:Ctrl.QryVersion:2", true},  // the first question after the reboot
        {"bounce:Ctrl.QryProtocol:once", true},
        {"bounce:UI.QryInfo:once", true},  // the transfer had begun, taking the display
        {"bounce:IT.QryInfo:once", true},
        {"bounce:IT.ReqErase:once", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        EngineOnSim t(Config({c.fault}));
        ASSERT_TRUE(t.Connect());
        ASSERT_TRUE(t.Update());
        if (!c.updated) {
            EXPECT_EQ(t.Messages().back(), "ERROR: Lost contact with Velmar Varud.");
            EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Failed);
            EXPECT_EQ(t.installed.App().completed, 0);
            continue;
        }
        EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Idle);
        EXPECT_EQ(t.Messages().back(), "Update completed successfully.");
        const std::vector<std::string> messages = t.Messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "Rebooting to update mode..."), 2);
        EXPECT_EQ(t.installed.App().completed, 1);
        EXPECT_EQ(t.device.instrument.OsVersion(), 150);
        EXPECT_EQ(t.Received("Ctrl.ReqReboot"), 2);  // once into the update firmware, once into the new OS
        EXPECT_EQ(t.Received("IT.ReqXfrEnd"), 1);
        EXPECT_FALSE(t.engine->IsComingBack());
    }
}

TEST(UpdateEngineSim, InstrumentThatNeverReachesUpdateMode)
{
    EngineOnSim t(Config({"no-update-mode"}));
    ASSERT_TRUE(t.Connect());
    ASSERT_TRUE(t.Update());
    EXPECT_EQ(t.Messages(),
              (std::vector<std::string>{"Rebooting to update mode...",
                                        "ERROR: Synth is still not in update mode after reboot."}));
    EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Failed);
    EXPECT_EQ(t.Received("Ctrl.ReqReboot"), 1);
    // The engine gives up before it asks anything of the transfer protocol, so nothing was erased.
    EXPECT_EQ(t.Received("IT.QryInfo"), 0);
}

TEST(UpdateEngineSim, OsVersionNotAvailable)
{
    EngineOnSim t(Config({"version-status-3:0"}));
    ASSERT_TRUE(t.Connect());
    // The full list is compared: the update is still offered although the version is unknown.
    EXPECT_EQ(t.progress.calls,
              (std::vector<std::string>{"ShowStatus Connected, but unable to get OS version and build.",
                                        "EnableUpdate 1"}));
    EXPECT_EQ(t.Received("Ctrl.QryVersionSpec"), 2);
}

TEST(UpdateEngineSim, UnpluggedDuringTheTransfer)
{
    // The cable is pulled as the third data block arrives.
    EngineOnSim t(Config({"leave:IT.ReqXfrData:3"}));
    ASSERT_TRUE(t.Connect());
    ASSERT_TRUE(t.Update());
    // The block that pulls the cable is itself counted as received.
    EXPECT_EQ(t.Received("IT.ReqXfrData"), 3);
    EXPECT_FALSE(t.device.instrument.IsOnBus());
    EXPECT_EQ(t.Messages().back(), "ERROR: Lost contact with Velmar Varud.");
    EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Failed);
    // The transfer client waits in vain, and says so when its time-out ends.
    CITProtocol* transfer = t.engine->GetTransfer();
    ASSERT_NE(transfer, nullptr);
    // The transfer client outlives the failure of the engine and its timer still runs, unlike
    // after a refusal. Expire() triggers the time-out without the wait.
    ASSERT_TRUE(transfer->IsTimeoutRunning());
    transfer->Expire();
    EXPECT_EQ(t.Messages().back(), "ERROR: Timeout: No reply from synth");
    EXPECT_EQ(t.installed.App().completed, 0);
}

TEST(UpdateEngineSim, InstrumentThatStopsAnswering)
{
    EngineOnSim t(Config({"silent:Ctrl.QryProtocol"}));
    ASSERT_TRUE(t.Connect());
    ASSERT_TRUE(t.engine->StartUpdate(t.image.data(), uint32_t(t.image.size())));
    // Update() is not used here, because the engine stays busy until its time-out ends. The test
    // stops at the state that waits for the silenced reply.
    ASSERT_TRUE(test::PumpUntil([&] { return t.engine->GetState() == CUpdateEngine::WaitProtocols; }, 30s));
    test::PumpFor(20ms);  // nothing comes
    ASSERT_TRUE(t.engine->IsTimeoutRunning());
    EXPECT_EQ(t.engine->GetTimeoutInterval(), 20000);
    t.engine->Expire();
    EXPECT_EQ(t.Messages().back(), "ERROR: Timeout: No reply from synth");
    EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Failed);
    EXPECT_FALSE(t.engine->IsBusy());
}

TEST(UpdateEngineSim, InstrumentReportingAnotherVersionAfterTheUpdate)
{
    EngineOnSim t;
    // Changes just the port's description. The instrument itself takes the update, but the engine
    // reads 149 and 3 where the image carries 150 and 720.
    t.device.port.reportedVersion = std::pair<uint16_t, uint16_t>{149, 3};
    ASSERT_TRUE(t.Connect());
    ASSERT_TRUE(t.Update());
    EXPECT_EQ(t.Messages().back(),
              "ERROR: Update seems to have failed. Velmar Varud has version 149, build 3");
    EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Failed);
    EXPECT_EQ(t.installed.App().completed, 0);

    // After a failed update a reconnect asks nothing.
    const int queries = t.Received("Ctrl.QryVersionSpec");
    t.device.instrument.Unplug();
    // Plugged in directly, as Connect() would wait for an Idle state that the failed engine does
    // not reach.
    t.device.instrument.Plug();
    test::PumpFor(50ms);
    EXPECT_EQ(t.Received("Ctrl.QryVersionSpec"), queries);
}

TEST(UpdateEngineSim, PortErrorsOfAnInstrumentLeavingTheBus)
{
    // A broken reply (CRC) while the engine waits for it: reported, and the update fails.
    EngineOnSim t(Config({"crc:Ctrl.QryVersion"}));
    ASSERT_TRUE(t.Connect());
    ASSERT_TRUE(t.Update());
    // The port's error reaches the user in its own wording, without the "ERROR: " in front that
    // the engine's other failures show.
    EXPECT_EQ(t.Messages().back(), "CtrlProtocol::OnError 2 (Message CRC error)");
    EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Failed);
}

}  // namespace
