// Several simulated instruments updated at once through the fleet, each through its own port and engine,
// over the virtual bus from an in-process USB/IP server, on the test's wxBase event loop.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fleet/FleetMember.h"
#include "fleet/FleetUpdate.h"
#include "fleet/IFleetObserver.h"
#include "platform/KeepAwake.h"
#include "platform/usb/UsbDriver.h"
#include "platform/usb/UsbIpTransport.h"
#include "resources/Embedded.h"
#include "sim/Instrument.h"
#include "sim/MessageKey.h"
#include "sim/UsbIpServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PrivateBus.h"
#include "tests/update/SmallOsImage.h"
#include "update/ITProtocol.h"
#include "update/UpdateEngine.h"
#include "usb/Factory.h"
#include "usb/FactoryCallback.h"
#include "usb/USBMan.h"

namespace {

using namespace std::chrono_literals;
using test::PumpUntil;

constexpr auto kLimit = std::chrono::seconds(200);  // a whole fleet, also under the thread sanitizer

// Records what the fleet reports, per instrument.
class RecordingObserver : public IFleetObserver
{
public:
    void OnMemberProgress(const std::string& name, int percent) override { progress[name] = percent; }
    void OnMemberMessage(const std::string& name, const wxString& text) override
    {
        messages[name].push_back(text.ToStdString());
    }
    void OnMemberFinished(const UpdateOutcome& result) override { finished.push_back(result); }
    void OnFleetFinished() override { ++fleetFinished; }

    std::map<std::string, int> progress;
    std::map<std::string, std::vector<std::string>> messages;
    std::vector<UpdateOutcome> finished;
    int fleetFinished = 0;
};

// A manager's reports, not wanted.
class NoFactory : public Ondel::USB::IFactoryCallback
{
public:
    void OnDeviceAdded(std::uint8_t) override {}
    void OnDeviceRemoved(std::uint8_t) override {}
    void OnDeviceUnusable(std::uint8_t) override {}
    void OnManagerError(const Ondel::USB::UsbResult&) override {}
};

sim::InstrumentConfig Config(const std::string& serial)
{
    sim::InstrumentConfig config;
    config.serial = serial;
    config.interruptInterval = sim::Duration(20000);
    config.rebootDelay = std::chrono::milliseconds(100);
    return config;
}

// The server, the virtual bus (watched every 50 ms, so reboots are noticed on their own) and the factory.
class FleetOnSim : public ::testing::Test
{
protected:
    ~FleetOnSim() override
    {
        m_fleet.reset();
        m_factory.reset();
        if (m_driver)
            m_driver->Stop();
        m_server.Stop();
    }

    int Add(const sim::InstrumentConfig& config) { return m_server.AddInstrument(config); }

    // Starts the bus and waits until the device list holds `instruments` instruments.
    void StartBus(std::size_t instruments)
    {
        ASSERT_TRUE(m_server.Start()) << m_server.Error();
        m_transport = std::make_unique<platform::usb::CUsbIpTransport>(m_server.Port(), 50ms);
        m_driver = std::make_unique<platform::usb::CUsbDriver>(*m_transport);
        m_driver->Start();
        m_factory = std::make_unique<Ondel::USB::CFactory>(&m_owner, -1);
        m_factory->GetManager()->SetTimings(0, 5000);
        ASSERT_TRUE(PumpUntil([&] { return Attached().size() == instruments; }, 20s));
        m_fleet =
            std::make_unique<CFleetUpdate>(*m_factory, m_image.data(), uint32_t(m_image.size()), m_observer);
    }

    // Two instruments, the first with `fault`, both updated at once.
    void StartTwo(const char* fault)
    {
        sim::InstrumentConfig faulty = Config("VV-000001");
        if (fault) {
            EXPECT_TRUE(faulty.faults.Add(fault)) << fault;
        }
        StartPair(faulty, Config("VV-000002"));
    }

    // These two, both updated at once.
    void StartPair(const sim::InstrumentConfig& first, const sim::InstrumentConfig& second)
    {
        Add(first);
        Add(second);
        StartBus(2);
        wxString refusal;
        ASSERT_TRUE(m_fleet->Start({}, refusal)) << refusal;
    }

    std::vector<CFleetUpdate::Instrument> Attached()
    {
        return CFleetUpdate::Attached(*m_factory->GetManager());
    }

    bool RunToEnd()
    {
        return PumpUntil([&] { return m_observer.fleetFinished > 0; }, kLimit);
    }

    CFleetMember& Member(const std::string& name)
    {
        for (auto& member : m_fleet->Members())
            if (member->kName() == name)
                return *member;
        ADD_FAILURE() << "no member " << name;
        return *m_fleet->Members().front();
    }

    const UpdateOutcome* Result(const std::string& serial)
    {
        for (const UpdateOutcome& r : m_observer.finished)
            if (r.serial == serial)
                return &r;
        return nullptr;
    }

    void ExpectUpdated(const std::string& serial)
    {
        const UpdateOutcome* r = Result(serial);
        ASSERT_NE(r, nullptr) << serial;
        EXPECT_EQ(r->result, UpdateResult::Done) << serial << ": " << r->text;
        EXPECT_EQ(r->text, "Update completed successfully.") << serial;
        EXPECT_EQ(r->fromVersion, 140) << serial;
        EXPECT_EQ(r->fromBuild, 700) << serial;
        EXPECT_EQ(r->toVersion, 150) << serial;
        EXPECT_EQ(r->toBuild, 720) << serial;
        EXPECT_GT(r->Seconds(), 0.0) << serial;
    }

    // What the simulated instrument runs now: firmware and OS version.
    std::pair<sim::Firmware, std::uint16_t> Running(int index)
    {
        std::pair<sim::Firmware, std::uint16_t> running;
        m_server.WithInstrument(index, [&](sim::CInstrument& i) { running = {i.Running(), i.OsVersion()}; });
        return running;
    }

    wxEvtHandler m_owner;  // the end of the factory's chain, as the window is in the tool
    std::span<const unsigned char> m_image = resources::OsImage();
    sim::CUsbIpServer m_server{0};
    std::unique_ptr<platform::usb::CUsbIpTransport> m_transport;
    std::unique_ptr<platform::usb::CUsbDriver> m_driver;
    std::unique_ptr<Ondel::USB::CFactory> m_factory;
    RecordingObserver m_observer;
    std::unique_ptr<CFleetUpdate> m_fleet;
};

// Each member's session keeps the computer awake for its own update: one request for the whole fleet, held
// while any update runs and let go when the last one ends.
TEST_F(FleetOnSim, TheComputerStaysAwakeUntilTheLastUpdateEnds)
{
    test::PrivateBus bus(true);
    ASSERT_TRUE(bus.Ready());
    sim::InstrumentConfig slow = Config("VV-000002");
    slow.rebootDelay = std::chrono::milliseconds(3000);
    StartPair(Config("VV-000001"), slow);
    EXPECT_FALSE(platform::IsSleepInhibited()) << "no update runs before the versions are read";
    ASSERT_TRUE(PumpUntil([&] { return platform::IsSleepInhibited(); }, kLimit));
    EXPECT_EQ(bus.Inhibitors(), std::vector<std::string>{"sleep:idle/block"});

    ASSERT_TRUE(PumpUntil([&] { return m_observer.finished.size() == 1; }, kLimit));
    EXPECT_EQ(m_observer.finished.front().serial, "VV-000001");
    EXPECT_TRUE(platform::IsSleepInhibited()) << "the other update still runs";
    EXPECT_EQ(bus.Inhibitors().size(), 1u);

    ASSERT_TRUE(RunToEnd());
    ExpectUpdated("VV-000001");
    ExpectUpdated("VV-000002");
    EXPECT_FALSE(platform::IsSleepInhibited());
    EXPECT_TRUE(PumpUntil([&] { return bus.Inhibitors().empty(); }, 5s));
}

// Four instruments all updated, each followed through both reboots by its serial number; the reboots come
// back in another order than they left (the first instrument stays away longest). A fifth plugged in during
// the run is left alone.
TEST_F(FleetOnSim, AllUpdatedThroughReturnsInAnotherOrderAndANewcomerLeftAlone)
{
    for (int i = 1; i <= 4; ++i) {
        sim::InstrumentConfig config = Config("VV-00000" + std::to_string(i));
        config.rebootDelay = std::chrono::milliseconds(100 + 1000 * (4 - i));
        Add(config);
    }
    StartBus(4);
    wxString refusal;
    ASSERT_TRUE(m_fleet->Start({}, refusal)) << refusal;
    ASSERT_EQ(m_fleet->Members().size(), 4u);

    // Once the first has left for its update firmware, another instrument is plugged in.
    ASSERT_TRUE(PumpUntil(
        [&] { return Member("VV-000001").Engine().GetState() == CUpdateEngine::WaitUpdateMode; }, kLimit));
    const int newcomer = Add(Config("VV-000009"));
    ASSERT_TRUE(RunToEnd());

    ASSERT_EQ(m_observer.finished.size(), 4u);
    for (int i = 1; i <= 4; ++i)
        ExpectUpdated("VV-00000" + std::to_string(i));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Running(i), std::make_pair(sim::Firmware::Os, std::uint16_t(150)));
    // The later reboots came back in the other order: the last instrument finished first.
    EXPECT_EQ(m_observer.finished.front().serial, "VV-000004");
    EXPECT_EQ(m_observer.finished.back().serial, "VV-000001");
    for (int i = 1; i <= 4; ++i) {
        const auto& texts = m_observer.messages["VV-00000" + std::to_string(i)];
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Rebooting to update mode..."), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Waiting for reboot to complete..."), texts.end());
        EXPECT_EQ(m_observer.progress["VV-00000" + std::to_string(i)], 100);
    }

    // The newcomer was listed but never asked to reboot, and nobody took its slot.
    ASSERT_TRUE(PumpUntil([&] { return Attached().size() == 5; }, 20s));
    EXPECT_EQ(Running(newcomer), std::make_pair(sim::Firmware::Os, std::uint16_t(140)));
    EXPECT_EQ(m_fleet->Members().size(), 4u);
    EXPECT_EQ(m_observer.messages.count("VV-000009"), 0u);
    EXPECT_EQ(m_observer.fleetFinished, 1);
}

// One instrument goes silent during its erase, another never comes back from its reboot: the transfer's
// time-out and the return wait's (both fired here) fail each alone; the others are updated.
TEST_F(FleetOnSim, FailingInstrumentsLeaveTheOthersUpdated)
{
    for (int i = 1; i <= 4; ++i) {
        sim::InstrumentConfig config = Config("VV-00000" + std::to_string(i));
        if (i == 2) {
            EXPECT_TRUE(config.faults.Add("silent:IT.ReqErase:3"));
        }
        if (i == 4)
            config.rebootDelay = std::chrono::minutes(10);
        Add(config);
    }
    StartBus(4);
    wxString refusal;
    ASSERT_TRUE(m_fleet->Start({}, refusal)) << refusal;

    CFleetMember& silent = Member("VV-000002");
    CFleetMember& away = Member("VV-000004");
    ASSERT_TRUE(
        PumpUntil([&] { return m_observer.finished.size() == 2 && away.IsWaitingForReturn(); }, kLimit));
    EXPECT_EQ(away.Engine().GetState(), CUpdateEngine::WaitUpdateMode);
    CITProtocol* transfer = silent.Engine().GetTransfer();
    ASSERT_NE(transfer, nullptr);
    ASSERT_TRUE(transfer->IsTimeoutRunning());
    transfer->Expire();
    away.ExpireReturnWait();
    ASSERT_TRUE(RunToEnd());

    const UpdateOutcome* failed = Result("VV-000002");
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->result, UpdateResult::Done);
    EXPECT_EQ(failed->text, "ERROR: Timeout: No reply from synth");
    EXPECT_STREQ(ReasonName(failed->reason), "timeout");
    EXPECT_EQ(Running(1).first, sim::Firmware::Update);
    const UpdateOutcome* lost = Result("VV-000004");
    ASSERT_NE(lost, nullptr);
    EXPECT_NE(lost->result, UpdateResult::Done);
    EXPECT_EQ(lost->text, "ERROR: Velmar Varud did not come back after its reboot.");
    EXPECT_STREQ(ReasonName(lost->reason), "not-returned");
    for (const char* serial : {"VV-000001", "VV-000003"})
        ExpectUpdated(serial);
}

// One instrument pulled in the middle of its data phase: it fails with the lost contact; the others go on.
TEST_F(FleetOnSim, OnePulledDuringItsDataPhase)
{
    for (int i = 1; i <= 4; ++i) {
        sim::InstrumentConfig config = Config("VV-00000" + std::to_string(i));
        if (i == 3)  // slow enough to be caught sending
            config.timing = sim::TimingProfile::HighSpeed();
        Add(config);
    }
    StartBus(4);
    wxString refusal;
    ASSERT_TRUE(m_fleet->Start({}, refusal)) << refusal;

    ASSERT_TRUE(PumpUntil([&] { return m_observer.progress["VV-000003"] >= 30; }, kLimit));
    m_server.Unplug(2);
    ASSERT_TRUE(RunToEnd());

    const UpdateOutcome* pulled = Result("VV-000003");
    ASSERT_NE(pulled, nullptr);
    EXPECT_NE(pulled->result, UpdateResult::Done);
    // Whichever the tool notices first: the device leaving the bus (the engine names the instrument the port
    // last opened), or a read or write failing on it.
    const bool pulledText = pulled->text == "ERROR: Lost contact with Velmar Varud." ||
                            pulled->text.rfind("CtrlProtocol::OnError", 0) == 0 ||
                            pulled->text.rfind("CITProtocol::OnError", 0) == 0;
    EXPECT_TRUE(pulledText) << pulled->text;
    for (const char* serial : {"VV-000001", "VV-000002", "VV-000004"})
        ExpectUpdated(serial);
}

// Two instruments with one serial number: the fleet refuses to start and touches none. Instruments without
// a serial number are followed by where they are plugged in.
TEST_F(FleetOnSim, RefusesTwoWithOneSerialAndBindsTheSerialLessByLocation)
{
    Add(Config("VV-000001"));
    Add(Config("VV-000002"));
    Add(Config("VV-000001"));
    StartBus(3);
    wxString refusal;
    EXPECT_FALSE(m_fleet->Start({}, refusal));
    EXPECT_EQ(refusal,
              "ERROR: Two instruments have the serial number VV-000001. Unplug one of them and try again.");
    EXPECT_FALSE(m_fleet->Start({"VV-000001"}, refusal));
    EXPECT_TRUE(m_fleet->Members().empty());
    EXPECT_FALSE(m_fleet->Start({"VV-000007"}, refusal));
    EXPECT_EQ(refusal, "ERROR: No Velmar Varud with the serial number VV-000007 is connected.");

    // The one with its own serial number may still be updated alone.
    ASSERT_TRUE(m_fleet->Start({"VV-000002"}, refusal)) << refusal;
    ASSERT_TRUE(RunToEnd());
    ExpectUpdated("VV-000002");
    EXPECT_EQ(Running(0).second, 140);
    EXPECT_EQ(Running(2).second, 140);
}

TEST_F(FleetOnSim, SerialLessInstrumentsFollowedByLocation)
{
    Add(Config(""));
    Add(Config(""));
    StartBus(2);
    const auto attached = Attached();
    ASSERT_EQ(attached.size(), 2u);
    EXPECT_NE(attached[0].location, attached[1].location);
    EXPECT_EQ(attached[0].location.rfind("usbip:127.0.0.1:", 0), 0u) << attached[0].location;

    wxString refusal;
    ASSERT_TRUE(m_fleet->Start({}, refusal)) << refusal;
    ASSERT_TRUE(RunToEnd());
    ASSERT_EQ(m_observer.finished.size(), 2u);
    for (const UpdateOutcome& r : m_observer.finished)
        EXPECT_EQ(r.result, UpdateResult::Done) << r.location << ": " << r.text;
    EXPECT_EQ(Running(0).second, 150);
    EXPECT_EQ(Running(1).second, 150);
}

// An instrument whose versions are never read fails before its update starts (its engine's time-out, fired
// here); the fleet's stop ends the one still away in its reboot as interrupted.
TEST_F(FleetOnSim, FailsBeforeItsStartAndTheStopEndsTheRest)
{
    sim::InstrumentConfig silent = Config("VV-000001");
    EXPECT_TRUE(silent.faults.Add("silent:Ctrl.QryVersion:once"));
    sim::InstrumentConfig away = Config("VV-000002");
    away.rebootDelay = std::chrono::minutes(10);
    StartPair(silent, away);

    CFleetMember& first = Member("VV-000001");
    CFleetMember& second = Member("VV-000002");
    ASSERT_TRUE(
        PumpUntil([&] { return first.Engine().IsTimeoutRunning() && second.IsWaitingForReturn(); }, kLimit));
    first.Engine().Expire();
    ASSERT_TRUE(PumpUntil([&] { return m_observer.finished.size() == 1; }, kLimit));
    const UpdateOutcome* failed = Result("VV-000001");
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->result, UpdateResult::Done);
    EXPECT_NE(failed->result, UpdateResult::Interrupted);
    EXPECT_EQ(failed->text, "ERROR: Timeout: No reply from synth");

    m_fleet->Stop();
    ASSERT_TRUE(RunToEnd());
    const UpdateOutcome* stopped = Result("VV-000002");
    ASSERT_NE(stopped, nullptr);
    EXPECT_NE(stopped->result, UpdateResult::Done);
    EXPECT_EQ(stopped->result, UpdateResult::Interrupted);
    EXPECT_EQ(stopped->text.rfind("Stopped.", 0), 0u) << stopped->text;
    EXPECT_EQ(m_observer.fleetFinished, 1);
}

// More instruments than earlier releases took (20): all 21 attached are listed, each gets its member, and
// each is driven (asked into its update firmware); none is left out.
TEST_F(FleetOnSim, AFleetOf21IsNotCutTo20)
{
    constexpr int kInstruments = 21;
    for (int i = 1; i <= kInstruments; ++i) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "VV-%06d", i);
        Add(Config(serial));
    }
    StartBus(kInstruments);
    EXPECT_EQ(Attached().size(), std::size_t(kInstruments));
    wxString refusal;
    ASSERT_TRUE(m_fleet->Start({}, refusal)) << refusal;
    ASSERT_EQ(m_fleet->Members().size(), std::size_t(kInstruments));
    EXPECT_TRUE(PumpUntil(
        [&] {
            for (int i = 0; i < kInstruments; ++i)
                if (Running(i).first != sim::Firmware::Update)
                    return false;
            return true;
        },
        kLimit));
}

// How one instrument of two fails, and what it ends with; the other is always updated.
struct FailureCase
{
    const char* fault;
    const char* text;
    const char* reason;
};

class FleetFailure : public FleetOnSim, public testing::WithParamInterface<FailureCase>
{
protected:
    void ExpectFailedAlone()
    {
        const UpdateOutcome* failed = Result("VV-000001");
        ASSERT_NE(failed, nullptr);
        EXPECT_NE(failed->result, UpdateResult::Done);
        EXPECT_EQ(failed->text, GetParam().text);
        EXPECT_STREQ(ReasonName(failed->reason), GetParam().reason);
        ExpectUpdated("VV-000002");
        EXPECT_STREQ(ReasonName(Result("VV-000002")->reason), "done");
        EXPECT_EQ(m_observer.fleetFinished, 1);
    }
};

std::string CaseName(const testing::TestParamInfo<FailureCase>& info)
{
    std::string name;
    for (const char* c = info.param.fault; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// Each failure of the instrument ends with its own text and reason, never the generic one; a cable pulled
// while the instrument erases, takes data blocks or takes the end ends on the lost contact whatever the tool
// notices first (a failed write or read, or the removal), as the window does.
using FleetFailsOnItsOwn = FleetFailure;

TEST_P(FleetFailsOnItsOwn, WithItsTextAndReason)
{
    StartTwo(GetParam().fault);
    ASSERT_TRUE(RunToEnd());
    ExpectFailedAlone();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FleetFailsOnItsOwn,
    testing::Values(
        FailureCase{"refuse:IT.ReqErase:3", "ERROR: Synth refused to erase block 2 (result 1).", "refused"},
        FailureCase{"refuse:IT.ReqXfrBegin:1", "ERROR: Unable to initiate data transfer.", "refused"},
        FailureCase{"no-update-mode", "ERROR: Synth is still not in update mode after reboot.",
                    "not-in-update-mode"},
        FailureCase{"pull:IT.ReqErase:50", "ERROR: Lost contact with Velmar Varud.", "lost-contact"},
        FailureCase{"pull:IT.ReqXfrData:100", "ERROR: Lost contact with Velmar Varud.", "lost-contact"},
        FailureCase{"pull:IT.ReqXfrEnd:1", "ERROR: Lost contact with Velmar Varud.", "lost-contact"},
        // Asked to erase, the instrument is being changed: leaving now is a lost contact, however soon it
        // comes back.
        FailureCase{"bounce:IT.ReqErase:1", "ERROR: Lost contact with Velmar Varud.", "lost-contact"}),
    CaseName);

// An instrument that drops off the bus once more while coming back from a reboot, before it is asked to
// change anything, is followed back and updated: its reads and writes failing as it goes are no failure.
class FleetBounce : public FleetOnSim, public testing::WithParamInterface<const char*>
{};

TEST_P(FleetBounce, IsFollowedBackAndUpdated)
{
    StartTwo(GetParam());
    ASSERT_TRUE(RunToEnd());
    ExpectUpdated("VV-000001");
    ExpectUpdated("VV-000002");
    EXPECT_EQ(Running(0), std::make_pair(sim::Firmware::Os, std::uint16_t(150)));
}

INSTANTIATE_TEST_SUITE_P(Bounces, FleetBounce,
                         testing::Values("bounce:Ctrl.QryVersion:2", "bounce:Ctrl.QryProtocol:once",
                                         "bounce:UI.QryInfo:once", "bounce:IT.QryInfo:once",
                                         "bounce-after:0"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The return from a reboot is not over until the instrument has answered: back on the bus but silent, it is
// still held to the limit for coming back, not given a new one.
TEST_F(FleetOnSim, BackButSilentIsStillComingBack)
{
    StartTwo("silent:Ctrl.QryVersion:2");
    CFleetMember& silent = Member("VV-000001");
    ASSERT_TRUE(PumpUntil(
        [&] {
            int asked = 0;
            m_server.WithInstrument(0, [&](sim::CInstrument& i) {
                asked = i.Received(*sim::ParseMessageName("Ctrl.QryVersion"));
            });
            return asked == 2 && Result("VV-000002") != nullptr;
        },
        kLimit));
    EXPECT_EQ(silent.Engine().GetState(), CUpdateEngine::WaitMode);
    ASSERT_TRUE(silent.IsWaitingForReturn());
    silent.ExpireReturnWait();
    ASSERT_TRUE(RunToEnd());
    const UpdateOutcome* r = Result("VV-000001");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, "ERROR: Velmar Varud did not come back after its reboot.");
    EXPECT_STREQ(ReasonName(r->reason), "not-returned");
}

// A second instrument with a member's serial number, plugged in while the member's own is away rebooting or
// while it is being sent its image, is never taken for it: the member ends on the clash, and the newcomer is
// asked nothing.
struct ClashCase
{
    const char* name;
    const char* fault;
    CUpdateEngine::State plugged;  // the member's state when the second one is plugged in
};

class FleetSerialClash : public FleetOnSim, public testing::WithParamInterface<ClashCase>
{};

TEST_P(FleetSerialClash, EndsTheMemberAndLeavesTheNewcomerAlone)
{
    const ClashCase& c = GetParam();
    sim::InstrumentConfig own = Config("VV-000001");
    own.rebootDelay = std::chrono::seconds(5);  // away long enough for the other to be listed
    if (c.fault) {
        EXPECT_TRUE(own.faults.Add(c.fault));
    }
    Add(own);
    StartBus(1);
    wxString refusal;
    ASSERT_TRUE(m_fleet->Start({}, refusal)) << refusal;
    CFleetMember& member = Member("VV-000001");
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (member.IsFinished())
                return true;
            const CUpdateEngine& engine = member.Engine();
            return engine.GetState() == c.plugged &&
                   (c.fault == nullptr || engine.GetTransfer()->GetState() == CITProtocol::AwaitErase);
        },
        kLimit));
    ASSERT_FALSE(member.IsFinished());
    const int twin = Add(Config("VV-000001"));
    ASSERT_TRUE(PumpUntil([&] { return member.IsFinished(); }, 20s));

    const UpdateOutcome* r = Result("VV-000001");
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->result, UpdateResult::Done);
    EXPECT_EQ(r->text,
              "ERROR: Two instruments have the serial number VV-000001. Unplug one of them and try again.");
    EXPECT_STREQ(ReasonName(r->reason), "duplicate-serial");
    EXPECT_EQ(m_observer.messages["VV-000001"].back(), r->text);
    ASSERT_TRUE(RunToEnd());
    m_server.WithInstrument(twin, [&](sim::CInstrument& i) {
        EXPECT_EQ(i.RebootCount(), 0);
        EXPECT_EQ(i.Received(*sim::ParseMessageName("Ctrl.QryVersion")), 0);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Clashes, FleetSerialClash,
    testing::Values(ClashCase{"AwayInItsUpdateFirmware", nullptr, CUpdateEngine::WaitUpdateMode},
                    ClashCase{"AwayRestarting", nullptr, CUpdateEngine::WaitRestart},
                    ClashCase{"Erasing", "silent:IT.ReqErase:2", CUpdateEngine::Transferring}),
    [](const testing::TestParamInfo<ClashCase>& info) { return std::string(info.param.name); });

// An image whose version and build are 0xFFFF.0xFFFF, what the USB layer lists for a version it could not
// read: the instrument that reports them afterwards is never counted as updated.
TEST_F(FleetOnSim, AnUnreadableVersionIsNeverAMatch)
{
    const std::vector<uint8_t> unreadable = test::SmallOsImage(4096, 0xFFFF, 0xFFFF);
    Add(Config("VV-000001"));
    ASSERT_NO_FATAL_FAILURE(StartBus(1));
    m_fleet = std::make_unique<CFleetUpdate>(*m_factory, unreadable.data(), uint32_t(unreadable.size()),
                                             m_observer);
    wxString refusal;
    ASSERT_TRUE(m_fleet->Start({}, refusal)) << refusal;
    ASSERT_TRUE(RunToEnd());
    const UpdateOutcome* r = Result("VV-000001");
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->result, UpdateResult::Done) << r->text;
    EXPECT_STREQ(ReasonName(r->reason), "version-mismatch");
    EXPECT_EQ(r->text, "ERROR: Update seems to have failed. Velmar Varud has version 65535, build 65535");
}

// More instruments attached than the USB layer has slots (two here, whatever the program's count): an update
// of every instrument attached is refused and names the one left out; named ones may still be updated.
TEST_F(FleetOnSim, InstrumentsLeftOutForWantOfASlotAreNamed)
{
    for (int i = 1; i <= 3; ++i)
        Add(Config("VV-00000" + std::to_string(i)));
    StartBus(3);
    NoFactory none;
    Ondel::USB::CUSBMan narrow(&none, 2);
    narrow.UpdateDeviceList();
    ASSERT_TRUE(PumpUntil(
        [&] { return !narrow.IsIdentifying() && CFleetUpdate::Attached(narrow).size() == 2; }, 20s));

    const std::vector<std::string> left = CFleetUpdate::LeftOut(narrow);
    ASSERT_EQ(left.size(), 1u);
    wxString refusal;
    EXPECT_FALSE(CFleetUpdate::SelectFrom(narrow, {}, refusal).has_value());
    EXPECT_TRUE(
        refusal.StartsWith("ERROR: 1 USB device could not be handled: the tool handles at most 2 at once."))
        << refusal;
    EXPECT_NE(refusal.Find(wxString::FromUTF8(left.front())), wxNOT_FOUND) << refusal;
    const auto named =
        CFleetUpdate::SelectFrom(narrow, {*CFleetUpdate::Attached(narrow).front().serial}, refusal);
    ASSERT_TRUE(named.has_value()) << refusal;
    EXPECT_EQ(named->size(), 1u);
    // With a slot for every one, nothing is left out.
    EXPECT_TRUE(CFleetUpdate::LeftOut(*m_factory->GetManager()).empty());
    EXPECT_TRUE(CFleetUpdate::LeftOutText(*m_factory->GetManager()).empty());
}

}  // namespace
