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

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

sim::InstrumentConfig Config(std::initializer_list<const char*> faults = {})
{
    sim::InstrumentConfig config = test::CSimulatedInstrument::Config();
    for (const char* fault : faults)
        EXPECT_TRUE(config.faults.Add(fault)) << fault;
    return config;
}

// The engine on a port that waits for the instrument, as the window builds it; the instrument is plugged in
// by the test.
class EngineOnSim
{
public:
    explicit EngineOnSim(sim::InstrumentConfig config = Config())
        : device(std::move(config), false), image(resources::OsImage())
    {
        engine = std::make_unique<CUpdateEngine>(&progress, &device.port, &installed.App());
        EXPECT_TRUE(engine->ValidateImage(image.data(), uint32_t(image.size())));
        progress.calls.clear();
    }

    // Plugged in, versions read.
    bool Connect()
    {
        device.instrument.Plug();
        return test::PumpUntil([&] { return engine->GetState() == CUpdateEngine::Idle && Has("EnableUpdate 1"); }, 10s);
    }
    bool Update()
    {
        if (!engine->StartUpdate(image.data(), uint32_t(image.size())))
            return false;
        return test::PumpUntil([&] { return !engine->IsBusy(); }, 60s);
    }
    bool Has(const std::string& call) const
    {
        return std::find(progress.calls.begin(), progress.calls.end(), call) != progress.calls.end();
    }
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        for (const std::string& call : progress.calls)
            if (call.rfind("ShowMessage ", 0) == 0)
                out.push_back(call.substr(12));
        return out;
    }
    int Received(const char* name) const
    {
        return device.instrument.Received(*sim::ParseMessageName(name));
    }

    test::CInstalledApp installed;
    test::CSimulatedInstrument device;
    std::span<const unsigned char> image;
    test::RecordingProgress progress;
    std::unique_ptr<CUpdateEngine> engine;
};

TEST(UpdateEngineSim, UpdatesTheInstrumentFromItsOs)
{
    EngineOnSim t;
    ASSERT_TRUE(t.Connect());
    EXPECT_TRUE(t.Has("ShowStatus Your current OS is v1.40."));
    t.progress.calls.clear();

    ASSERT_TRUE(t.Update());
    EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Idle);
    EXPECT_EQ(t.Messages(),
              (std::vector<std::string>{"Rebooting to update mode...", "Freeing space for update...", "Sending update...",
                                        "Restarting...", "Waiting for reboot to complete...",
                                        "Update completed successfully."}));
    EXPECT_EQ(t.installed.App().completed, 1);
    EXPECT_EQ(t.device.instrument.OsVersion(), 150);
    EXPECT_EQ(t.device.instrument.OsBuild(), 720);
    EXPECT_EQ(t.device.instrument.RebootCount(), 2);
    EXPECT_EQ(t.device.instrument.Display().TextsOnly(), (std::vector<std::string>{"Erasing...", "Receiving..."}));
    EXPECT_EQ(t.progress.calls.back(), "ShowMessage Update completed successfully.");

    // After a verified update the next connect reads the versions again.
    t.progress.calls.clear();
    t.device.instrument.Unplug();
    ASSERT_TRUE(t.Connect());
    EXPECT_TRUE(t.Has("ShowStatus Your current OS is v1.50."));
}

TEST(UpdateEngineSim, AStartRefusedWhileBusyLeavesTheUpdateItsImage)
{
    EngineOnSim t;
    ASSERT_TRUE(t.Connect());
    ASSERT_TRUE(t.engine->StartUpdate(t.image.data(), uint32_t(t.image.size())));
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
    EXPECT_EQ(t.Messages(), (std::vector<std::string>{"Freeing space for update...", "Sending update...", "Restarting...",
                                                      "Waiting for reboot to complete...",
                                                      "Update completed successfully."}));
    EXPECT_EQ(t.Received("Ctrl.ReqReboot"), 1);  // the restart into the new OS only
    EXPECT_EQ(t.Received("Ctrl.QryProtocol"), 1);
    // An update firmware without UI: nothing on its display.
    EXPECT_EQ(t.device.instrument.Display().Begins(), 0);
    EXPECT_TRUE(t.device.instrument.Display().Progress().empty());
}

TEST(UpdateEngineSim, InstrumentThatNeverReachesUpdateMode)
{
    EngineOnSim t(Config({"no-update-mode"}));
    ASSERT_TRUE(t.Connect());
    ASSERT_TRUE(t.Update());
    EXPECT_EQ(t.Messages(), (std::vector<std::string>{"Rebooting to update mode...",
                                                      "ERROR: Synth is still not in update mode after reboot."}));
    EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Failed);
    EXPECT_EQ(t.Received("Ctrl.ReqReboot"), 1);
    EXPECT_EQ(t.Received("IT.QryInfo"), 0);
}

TEST(UpdateEngineSim, OsVersionNotAvailable)
{
    EngineOnSim t(Config({"version-status-3:0"}));
    ASSERT_TRUE(t.Connect());
    EXPECT_EQ(t.progress.calls,
              (std::vector<std::string>{"ShowStatus Connected, but unable to get OS version and build.", "EnableUpdate 1"}));
    EXPECT_EQ(t.Received("Ctrl.QryVersionSpec"), 2);
}

TEST(UpdateEngineSim, UnpluggedDuringTheTransfer)
{
    // The cable is pulled as the third data block arrives.
    EngineOnSim t(Config({"leave:IT.ReqXfrData:3"}));
    ASSERT_TRUE(t.Connect());
    ASSERT_TRUE(t.Update());
    EXPECT_EQ(t.Received("IT.ReqXfrData"), 3);
    EXPECT_FALSE(t.device.instrument.IsOnBus());
    EXPECT_EQ(t.Messages().back(), "ERROR: Lost contact with Velmar Varud.");
    EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Failed);
    // The transfer client waits in vain, and says so when its time-out ends.
    CITProtocol* transfer = t.engine->GetTransfer();
    ASSERT_NE(transfer, nullptr);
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
    t.device.port.reportedVersion = std::pair<uint16_t, uint16_t>{149, 3};
    ASSERT_TRUE(t.Connect());
    ASSERT_TRUE(t.Update());
    EXPECT_EQ(t.Messages().back(), "ERROR: Update seems to have failed. Velmar Varud has version 149, build 3");
    EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Failed);
    EXPECT_EQ(t.installed.App().completed, 0);

    // After a failed update a reconnect asks nothing.
    const int queries = t.Received("Ctrl.QryVersionSpec");
    t.device.instrument.Unplug();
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
    EXPECT_EQ(t.Messages().back(), "CtrlProtocol::OnError 2 (Message CRC error)");
    EXPECT_EQ(t.engine->GetState(), CUpdateEngine::Failed);
}

}  // namespace
