// The instrument driven through a loopback port with the project's own message classes.
#include "sim/ITFirmware.h"
#include "sim/ImageHeader.h"
#include "sim/InstrumentRig.h"
#include "tests/sim/TestImage.h"
#include "tests/sim/ToolSide.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;
using namespace simtest;
using sim::CInstrumentRig;
using sim::Duration;
using sim::InstrumentConfig;

namespace {

// Common starting point of the tests. The interrupt test alone sets a positive interval, so the
// others have no periodic records in mind.
InstrumentConfig Quiet()
{
    InstrumentConfig config;
    config.interruptInterval = Duration{0};
    return config;
}

// Starts directly in the update firmware, which saves a test the reboot from the OS. A fault text
// that does not parse fails the test here instead of leaving the instrument without its fault.
InstrumentConfig InUpdateFirmware(const char* fault = nullptr)
{
    InstrumentConfig config = Quiet();
    config.startInUpdateFirmware = true;
    if (fault != nullptr) {
        EXPECT_TRUE(config.faults.Add(fault)) << fault;
    }
    return config;
}

// Sends a control request to the instrument and puts the answer together from its lowest byte up.
// The loop follows the bytes returned, so a 2-byte answer works too; an answer longer than four
// bytes would shift beyond the 32-bit value.
std::uint32_t Vendor(sim::CInstrument& instrument, std::uint8_t request, std::uint8_t type = 0xC0,
                     std::uint16_t length = 4)
{
    const auto result = instrument.Control({type, request, 0, 0, length});
    EXPECT_FALSE(result.stall);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < result.data.size(); ++i)
        value |= std::uint32_t{result.data[i]} << (8 * i);
    return value;
}

class InstrumentTest : public ::testing::Test
{
public:
    // The rig comes first because the tool sides are built on its port. A test that calls this
    // again has to call TearDown before it, or the old tool sides would still exist while the rig
    // they refer to is replaced.
    void Make(InstrumentConfig config)
    {
        rig = std::make_unique<CInstrumentRig>(std::move(config));
        ctrl = std::make_unique<ToolCtrl>(&rig->ToolPort());
        it = std::make_unique<ToolIT>(&rig->ToolPort());
        ui = std::make_unique<ToolUI>(&rig->ToolPort());
    }
    // Destroys the tool sides while their port still exists; the rig goes later, with the fixture
    // or at the next Make. Tests also call this between cases, the first time with nothing made
    // yet, which does no harm.
    void TearDown() override
    {
        ui.reset();
        it.reset();
        ctrl.reset();
    }

    // Sends one IT request and returns the result of its acknowledgement (-1: none came).
    template <class Send>
    long ItAck(Send send)
    {
        // The count is taken before sending, so an acknowledgement left from an earlier request
        // cannot pass for this one. The 30 seconds are simulated time.
        const std::size_t before = it->acks.size();
        EXPECT_GT(send(), 0);
        if (!rig->RunUntil([&] { return it->acks.size() > before; }, 30s))
            return -1;
        return it->acks.back().result;
    }

    void Erase(std::uint32_t blocks)
    {
        // A failed ASSERT leaves only this helper. The calling test goes on and meets the
        // consequences in its next request.
        for (std::uint32_t b = 0; b < blocks; ++b)
            ASSERT_EQ(ItAck([&] { return it->Erase(b); }), 0) << "block " << b;
    }

    // Begin, data blocks as large as the frames allow, end; returns the end's result.
    long SendImage(const std::vector<std::uint8_t>& image, std::uint32_t address, long expectBlocks = 0)
    {
        EXPECT_EQ(ItAck([&] { return it->Begin(address, static_cast<std::uint32_t>(image.size())); }), 0);
        const std::size_t block = rig->Instrument().Config().maxFrameSize - IT::CReqXfrData::kOverhead;
        long blocks = 0;
        for (std::size_t at = 0; at < image.size(); at += block, ++blocks) {
            const auto n = static_cast<std::uint32_t>(std::min(block, image.size() - at));
            EXPECT_EQ(ItAck([&] { return it->Data(image.data() + at, n); }), 0) << "at " << at;
        }
        if (expectBlocks) {
            EXPECT_EQ(blocks, expectBlocks);
        }
        return ItAck([&] { return it->End(Sum16(image.data(), image.size())); });
    }

    void RebootAndWait(std::uint8_t mode)
    {
        // Waits for a new opening of the port rather than for an answer. An instrument that
        // ignores the request makes this fail after 30 seconds of simulated time.
        const int opens = ctrl->opens;
        ASSERT_GT(ctrl->Reboot(mode), 0);
        ASSERT_TRUE(rig->RunUntil([&] { return ctrl->opens > opens; }, 30s));
    }

    int QueryMode()
    {
        const std::size_t before = ctrl->modes.size();
        ctrl->QueryVersion();
        // Running out of time gives -1, which the fault tests expect when a reply has to stay
        // away.
        if (!rig->RunUntil([&] { return ctrl->modes.size() > before; }, 30s))
            return -1;
        return ctrl->modes.back();
    }

    ToolCtrl::Spec QuerySpec(std::uint8_t component)
    {
        const std::size_t before = ctrl->specs.size();
        ctrl->QueryVersionSpec(component);
        // A status of -1 stands for no reply, apart from the statuses the instrument itself sends.
        if (!rig->RunUntil([&] { return ctrl->specs.size() > before; }, 30s))
            return {-1, 0, 0};
        return ctrl->specs.back();
    }

    // Declared first and so destroyed last: the tool sides below refer to its port.
    std::unique_ptr<CInstrumentRig> rig;
    std::unique_ptr<ToolCtrl> ctrl;
    std::unique_ptr<ToolIT> it;
    std::unique_ptr<ToolUI> ui;
};

}  // namespace

TEST_F(InstrumentTest, WholeUpdateFromOsThroughUpdateModeToTheNewOs)
{
    Make(Quiet());
    sim::CInstrument& instrument = rig->Instrument();
    EXPECT_EQ(ctrl->opens, 1);

    // The OS: versions of OS and boot code, mode 0, Ctrl only.
    auto os = QuerySpec(0);
    EXPECT_EQ(os.status, 0);
    EXPECT_EQ(os.version, 140);
    EXPECT_EQ(os.build, 700);
    auto boot = QuerySpec(4);
    EXPECT_EQ(boot.status, 0);
    EXPECT_EQ(boot.version, 110);
    EXPECT_EQ(QueryMode(), 0);
    ctrl->QueryProtocol();
    ASSERT_TRUE(rig->RunUntil([&] { return ctrl->protocols.size() == 1; }));
    // The OS offers protocol 7 in version 0 and nothing else; the update firmware later adds
    // protocols 2 and 6.
    EXPECT_EQ(ctrl->protocols[0], (std::vector<std::pair<int, int>>{{7, 0}}));

    // Reboot into the update firmware: off the bus at once, back after the reboot delay.
    const Duration before = rig->Scheduler().Now();
    ctrl->Reboot(4);
    ASSERT_TRUE(rig->RunUntil([&] { return ctrl->closes == 1; }));
    EXPECT_FALSE(instrument.IsOnBus());
    ASSERT_TRUE(rig->RunUntil([&] { return ctrl->opens == 2; }));
    // An exact comparison works because the clock is the scheduler's, not the machine's. It covers
    // the time from the reboot request to the new opening.
    EXPECT_EQ(rig->Scheduler().Now() - before, Duration{1s});
    EXPECT_EQ(Vendor(instrument, sim::kReqImageKind), 4u);
    EXPECT_EQ(QueryMode(), 4);
    ctrl->QueryProtocol();
    ASSERT_TRUE(rig->RunUntil([&] { return ctrl->protocols.size() == 2; }));
    EXPECT_EQ(ctrl->protocols[1], (std::vector<std::pair<int, int>>{{2, 1}, {6, 1}, {7, 0}}));

    // Display and flash information.
    ui->QueryInfo();
    ASSERT_TRUE(rig->RunUntil([&] { return ui->infos.size() == 1; }));
    EXPECT_EQ(ui->infos[0].result, 0u);
    ASSERT_EQ(ui->infos[0].elements.size(), 2u);
    EXPECT_EQ(ui->infos[0].elements[0].kind, 0u);
    ui->Begin();
    ASSERT_TRUE(rig->RunUntil([&] { return ui->beginAcks.size() == 1; }));
    EXPECT_EQ(ui->beginAcks[0], 0u);
    it->QueryInfo();
    ASSERT_TRUE(rig->RunUntil([&] { return it->infos.size() == 1; }));
    ASSERT_EQ(it->infos[0].count, 1u);
    const std::uint32_t address = it->infos[0].entries[0].address;
    // With 65536-byte blocks, three hold 196608 bytes, just short of the 200000-byte image, so
    // four have to be erased below.
    EXPECT_EQ(it->infos[0].entries[0].blockSize, 65536u);

    // Erase, send, end: the image is 200,000 bytes, four erase blocks, five data blocks.
    const auto image = MakeImage(200000, 150, 720);
    // Text and progress requests are not waited for. What they did is checked after the display
    // has been released with End.
    ui->Text("Erasing...");
    ui->Progress(0);
    Erase(4);
    ui->Text("Receiving...");
    EXPECT_EQ(SendImage(image, address, 5), 0);
    ui->Progress(100);
    ui->End();
    ASSERT_TRUE(rig->RunUntil([&] { return ui->endAcks.size() == 1; }));
    EXPECT_EQ(instrument.Display().TextsOnly(), (std::vector<std::string>{"Erasing...", "Receiving..."}));
    EXPECT_EQ(instrument.Display().ProgressValues(), (std::vector<int>{0, 100}));
    EXPECT_FALSE(instrument.Display().IsHeld());
    // Read straight from the simulated flash, so a transfer that was acknowledged but stored
    // wrongly is still found.
    EXPECT_EQ(instrument.Flash().Read(address, static_cast<std::uint32_t>(image.size())), image);

    // Back to the OS, which now reports the image's version and build everywhere.
    RebootAndWait(0);
    EXPECT_EQ(instrument.Running(), sim::Firmware::Os);
    EXPECT_EQ(Vendor(instrument, sim::kReqImageKind), 0u);
    EXPECT_EQ(Vendor(instrument, sim::kReqVersion), 150u);
    EXPECT_EQ(Vendor(instrument, sim::kReqBuild), 720u);
    os = QuerySpec(0);
    EXPECT_EQ(os.version, 150);
    EXPECT_EQ(os.build, 720);
    EXPECT_EQ(QueryMode(), 0);
    EXPECT_TRUE(ctrl->errors.empty());
    // One restart into the update firmware and one back to the OS.
    EXPECT_EQ(instrument.RebootCount(), 2);
}

TEST_F(InstrumentTest, TheOsIgnoresImageTransferAndDisplayRequests)
{
    Make(Quiet());
    it->QueryInfo();
    ui->QueryInfo();
    rig->RunFor(10s);
    EXPECT_TRUE(it->infos.empty());
    EXPECT_TRUE(ui->infos.empty());
    // Message 0 of protocol 2 did arrive, so the missing answer is the firmware's doing and not a
    // lost request.
    EXPECT_EQ(rig->Instrument().Received({2, 0}), 1);
}

TEST_F(InstrumentTest, IdentityFollowsTheRunningFirmware)
{
    InstrumentConfig config = Quiet();
    // Set explicitly so that the frame size row below proves the value comes from the
    // configuration.
    config.maxFrameSize = 16384;
    Make(config);
    sim::CInstrument& instrument = rig->Instrument();
    struct Row
    {
        std::uint8_t type, request;
        std::uint32_t os, update;
    };
    // One row per request with the answer expected from each firmware. The type 0xC0 addresses the
    // device, 0xC1 an interface. The frame size belongs to the instrument and stays the same
    // across the reboot.
    const Row rows[] = {
        {0xC0, sim::kReqValue0, 1, 1},
        {0xC0, sim::kReqValue1, 0, 0},
        {0xC0, sim::kReqImageKind, 0, 4},
        {0xC0, sim::kReqBuildType, 0, 0},
        {0xC0, sim::kReqVersion, 140, 120},
        {0xC0, sim::kReqBuild, 700, 15},
        {0xC0, sim::kReqMaxFrameSize, 16384, 16384},
        {0xC1, sim::kReqInterfaceKind, 0, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Vendor(instrument, row.request, row.type), row.os) << int(row.request);
    RebootAndWait(4);
    for (const auto& row : rows)
        EXPECT_EQ(Vendor(instrument, row.request, row.type), row.update) << int(row.request);

    // Sizes: 2 bytes for the 16-bit values, 4 for the frame size, the interface text as it is.
    EXPECT_EQ(instrument.Control({0xC0, sim::kReqVersion, 0, 0, 2}).data.size(), 2u);
    EXPECT_EQ(instrument.Control({0xC0, sim::kReqMaxFrameSize, 0, 0, 4}).data.size(), 4u);
    const auto text = instrument.Control({0xC1, sim::kReqInterfaceText, 0, 0, 255}).data;
    EXPECT_EQ(std::string(text.begin(), text.end()), "Main");

    // A standard USB request for the 18-byte device descriptor. Bytes 8 and 9 hold the vendor id,
    // 10 and 11 the product id, both low byte first.
    const auto device = instrument.Control({0x80, 6, 0x0100, 0, 18}).data;
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(device[8] | (device[9] << 8), sim::kVendorId);
    EXPECT_EQ(device[10] | (device[11] << 8), 32);
    // Byte 15 of the device descriptor is the index of the product string. It goes into the low
    // byte of the value, under the string type 3; 0x0409 asks for US English.
    const auto product =
        instrument.Control({0x80, 6, static_cast<std::uint16_t>(0x0300 | device[15]), 0x0409, 255}).data;
    std::string name;
    // A string descriptor starts with its length and type and then holds two bytes per character.
    // Taking the low ones is enough for this name.
    for (std::size_t i = 2; i < product.size(); i += 2)
        name += static_cast<char>(product[i]);
    EXPECT_EQ(name, "Velmar Varud");
    // Only two bytes are requested, yet the length byte still gives the full size: 2 + 2 * 12
    // characters = 26. A host uses this to learn how much to ask for.
    EXPECT_EQ(instrument.Control({0x80, 6, 0x0302, 0x0409, 2}).data, (std::vector<std::uint8_t>{26, 3}));

    const auto config2 = instrument.Control({0x80, 6, 0x0200, 0, 255}).data;
    // The configuration and interface descriptors take 9 bytes each and the three endpoints 7
    // each: 9 + 9 + 21 = 39. The interface therefore starts at offset 9.
    ASSERT_EQ(config2.size(), 39u);
    EXPECT_EQ(config2[9 + 5], 0xFF);  // vendor-specific interface
    EXPECT_EQ(config2[9 + 4], 3);     // three endpoints

    // Requests it does not know stall; so does an interface request for another interface.
    EXPECT_TRUE(instrument.Control({0xC0, 7, 0, 0, 2}).stall);
    EXPECT_TRUE(instrument.Control({0xC1, sim::kReqInterfaceKind, 0, 1, 2}).stall);
    EXPECT_TRUE(instrument.Control({0x80, 6, 0x0309, 0x0409, 255}).stall);
}

// Each case gets a fresh instrument in its update firmware, runs one faulty sequence and returns
// the result of its last request.
TEST_F(InstrumentTest, ACarefulFirmwareRefusesBadTransfers)
{
    struct Case
    {
        const char* name;
        std::function<long(InstrumentTest&, std::uint32_t address)> run;
        long result;
    };
    // 100000 bytes need two erase blocks, which is why the cases that send this image erase two.
    const auto image = MakeImage(100000, 150, 720);
    std::vector<std::uint8_t> broken = image;
    broken[0x20 + 100] ^= 0x01;  // header checksum no longer matches
    const Case cases[] = {
        {"data without begin",
         [&](InstrumentTest& t, std::uint32_t) {
             return t.ItAck([&] { return t.it->Data(image.data(), 100); });
         },
         sim::kITNotNow},
        {"begin beyond the flash",
         [&](InstrumentTest& t, std::uint32_t a) {
             // Starts 10 bytes before the end of the 16 MiB flash and asks for 100, so 90 would
             // lie beyond it. In the erase case further down, 256 is the first block behind the
             // end, as 256 * 65536 is 16 MiB.
             return t.ItAck([&] { return t.it->Begin(a + (16u << 20) - 10, 100); });
         },
         sim::kITOutOfRange},
        {"begin below the flash",
         [&](InstrumentTest& t, std::uint32_t a) { return t.ItAck([&] { return t.it->Begin(a - 1, 100); }); },
         sim::kITOutOfRange},
        {"erase beyond the flash",
         [&](InstrumentTest& t, std::uint32_t) { return t.ItAck([&] { return t.it->Erase(256); }); },
         sim::kITOutOfRange},
        {"erase of another memory",
         [&](InstrumentTest& t, std::uint32_t) { return t.ItAck([&] { return t.it->Erase(0, 1); }); },
         sim::kITNotNow},
        {"data into space not erased",
         [&](InstrumentTest& t, std::uint32_t a) {
             // Begin checks the range but not whether the space is erased; that shows only when
             // the data arrives.
             t.ItAck([&] { return t.it->Begin(a, 100); });
             return t.ItAck([&] { return t.it->Data(image.data(), 100); });
         },
         sim::kITNotErased},
        {"data beyond the announced length",
         [&](InstrumentTest& t, std::uint32_t a) {
             t.Erase(1);
             t.ItAck([&] { return t.it->Begin(a, 100); });
             // Block 0 is erased and has room enough, so it is the announced 100 bytes that the
             // 101 exceed.
             return t.ItAck([&] { return t.it->Data(image.data(), 101); });
         },
         sim::kITOutOfRange},
        {"data written twice",
         [&](InstrumentTest& t, std::uint32_t a) {
             t.Erase(1);
             t.ItAck([&] { return t.it->Begin(a, 100); });
             t.ItAck([&] { return t.it->Data(image.data(), 50); });
             // A second Begin puts the transfer back to the start, but the first 50 bytes there
             // are already programmed. Sending the same content again does not make it acceptable.
             t.ItAck([&] { return t.it->Begin(a, 100); });
             return t.ItAck([&] { return t.it->Data(image.data(), 50); });
         },
         sim::kITNotErased},
        {"end of an incomplete transfer",
         [&](InstrumentTest& t, std::uint32_t a) {
             t.Erase(2);
             t.ItAck([&] { return t.it->Begin(a, static_cast<std::uint32_t>(image.size())); });
             t.ItAck([&] { return t.it->Data(image.data(), 1000); });
             // The checksum is right for the 1000 bytes sent, so the refusal can only come from
             // the missing rest.
             return t.ItAck([&] { return t.it->End(Sum16(image.data(), 1000)); });
         },
         sim::kITIncomplete},
        {"end with a wrong checksum",
         [&](InstrumentTest& t, std::uint32_t a) {
             t.Erase(2);
             t.ItAck([&] { return t.it->Begin(a, 1000); });
             t.ItAck([&] { return t.it->Data(image.data(), 1000); });
             // Off by one from the right sum; the cast lets 0xFFFF wrap to 0, which is still
             // wrong.
             return t.ItAck(
                 [&] { return t.it->End(static_cast<std::uint16_t>(Sum16(image.data(), 1000) + 1)); });
         },
         sim::kITChecksum},
        {"an image that is no sound container",
         [&](InstrumentTest& t, std::uint32_t a) {
             t.Erase(2);
             // SendImage adds up the damaged bytes themselves, so the transfer checksum matches
             // and the refusal comes from the check of the container.
             return t.SendImage(broken, a);
         },
         sim::kITBadImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Make replaces the rig, so the tool sides of the previous case have to go first.
        TearDown();
        Make(InUpdateFirmware());
        const std::uint32_t address = rig->Instrument().Flash().Region().address;
        EXPECT_EQ(c.run(*this, address), c.result);
        // Whatever went wrong, a restart into the OS ends in the update firmware once flash was touched.
        RebootAndWait(0);
        // An erase destroys part of the old OS. Cases that were refused before any erase keep it
        // and come back with mode 0, the others with mode 4.
        const bool touched = rig->Instrument().Flash().Erases() > 0;
        EXPECT_EQ(QueryMode(), touched ? 4 : 0);
    }
}

// Each case starts an instrument with one fault that is tied to a request. A trailing number or
// "once" picks the occurrence that fails; without it the fault stays.
TEST_F(InstrumentTest, PerRequestFaults)
{
    struct Case
    {
        const char* fault;
        std::function<void(InstrumentTest&)> check;
    };
    const Case cases[] = {
        {"silent:Ctrl.QryVersion:once",
         [](InstrumentTest& t) {
             // The first query runs into the fault and times out, and the second gets its answer,
             // which shows that "once" is used up.
             EXPECT_EQ(t.QueryMode(), -1);
             EXPECT_EQ(t.QueryMode(), 4);
         }},
        {"silent:Ctrl.QryVersion",
         [](InstrumentTest& t) {
             EXPECT_EQ(t.QueryMode(), -1);
             EXPECT_EQ(t.QueryMode(), -1);
         }},
        {"silent:reboot",
         [](InstrumentTest& t) {
             t.ctrl->Reboot(0);
             t.rig->RunFor(10s);
             // The request was dropped, so the instrument neither restarts nor leaves the bus in
             // the 10 seconds.
             EXPECT_TRUE(t.rig->Instrument().IsOnBus());
             EXPECT_EQ(t.ctrl->closes, 0);
         }},
        {"refuse:IT.ReqErase:2",
         [](InstrumentTest& t) {
             EXPECT_EQ(t.ItAck([&] { return t.it->Erase(0); }), 0);
             EXPECT_EQ(t.ItAck([&] { return t.it->Erase(1); }), sim::kITRefused);
             // The same block again: the refusal hit the second erase request only and did not
             // spoil the block.
             EXPECT_EQ(t.ItAck([&] { return t.it->Erase(1); }), 0);
         }},
        {"refuse:begin",
         [](InstrumentTest& t) {
             EXPECT_EQ(t.ItAck([&] { return t.it->Begin(t.rig->Instrument().Flash().Region().address, 10); }),
                       sim::kITRefused);
         }},
        {"refuse:UI.ReqBegin",
         [](InstrumentTest& t) {
             t.ui->Begin();
             ASSERT_TRUE(t.rig->RunUntil([&] { return !t.ui->beginAcks.empty(); }));
             EXPECT_EQ(t.ui->beginAcks[0], 1u);
             // A refused Begin must not take the display.
             EXPECT_FALSE(t.rig->Instrument().Display().IsHeld());
         }},
        {"refuse:UI.QryInfo",
         [](InstrumentTest& t) {
             t.ui->QueryInfo();
             ASSERT_TRUE(t.rig->RunUntil([&] { return !t.ui->infos.empty(); }));
             EXPECT_NE(t.ui->infos[0].result, 0u);
         }},
        {"refuse:Ctrl.QryVersionSpec", [](InstrumentTest& t) { EXPECT_EQ(t.QuerySpec(4).status, 3); }},
        {"crc:Ctrl.QryVersion",
         [](InstrumentTest& t) {
             EXPECT_EQ(t.QueryMode(), -1);
             // The damaged reply reaches the tool as an error instead of a message, so the query
             // times out with one error recorded. The next two cases differ only in the code: 3
             // for the length, 4 for the protocol.
             EXPECT_EQ(t.ctrl->ErrorCodes(), (std::vector<int>{2}));
         }},
        {"length:Ctrl.QryVersion",
         [](InstrumentTest& t) {
             EXPECT_EQ(t.QueryMode(), -1);
             EXPECT_EQ(t.ctrl->ErrorCodes(), (std::vector<int>{3}));
         }},
        {"protocol:Ctrl.QryVersion:2",
         [](InstrumentTest& t) {
             EXPECT_EQ(t.QueryMode(), 4);
             EXPECT_EQ(t.QueryMode(), -1);
             EXPECT_EQ(t.ctrl->ErrorCodes(), (std::vector<int>{4}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        TearDown();
        Make(InUpdateFirmware(c.fault));
        c.check(*this);
    }
}

TEST_F(InstrumentTest, LeavingTheBusDuringEraseOrDataKeepsItOffUntilPluggedAndBreaksTheOs)
{
    // The first fault strikes at the second erase, the other at the first data block, so both find
    // at least one block already erased.
    for (const char* fault : {"leave:erase:2", "leave:data"}) {
        SCOPED_TRACE(fault);
        TearDown();
        InstrumentConfig config = Quiet();
        ASSERT_TRUE(config.faults.Add(fault));
        Make(config);
        // The instrument starts in its OS here, so this reboot accounts for one closing and the
        // second opening in the counts below.
        RebootAndWait(4);
        const std::uint32_t address = rig->Instrument().Flash().Region().address;
        const auto image = MakeImage(100000, 150, 720);
        EXPECT_EQ(ItAck([&] { return it->Erase(0); }), 0);
        if (std::string(fault) == "leave:data") {
            EXPECT_EQ(ItAck([&] { return it->Erase(1); }), 0);
            EXPECT_EQ(ItAck([&] { return it->Begin(address, 1000); }), 0);
            // The instrument disappears instead of answering, so the wait for the acknowledgement
            // runs out.
            EXPECT_EQ(ItAck([&] { return it->Data(image.data(), 1000); }), -1);
        } else {
            EXPECT_EQ(ItAck([&] { return it->Erase(1); }), -1);
        }
        EXPECT_FALSE(rig->Instrument().IsOnBus());
        // One closing from the reboot and one from the fault.
        EXPECT_EQ(ctrl->closes, 2);
        // Far longer than a reboot takes: the instrument does not come back by itself.
        rig->RunFor(60s);
        EXPECT_FALSE(rig->Instrument().IsOnBus());
        rig->Instrument().Plug();
        rig->RunFor(1ms);
        EXPECT_EQ(ctrl->opens, 3);
        EXPECT_EQ(QueryMode(), 4);  // its OS was erased: it starts the update firmware
        // With the OS gone there is no version to report for component 0, and the update firmware
        // answers with status 3.
        EXPECT_EQ(QuerySpec(0).status, 3);
    }
}

// A bounce leaves the bus and comes back in the firmware the instrument ran: on a request (unanswered), or a
// while after each return from a reboot (but not after the bounce's own return).
TEST_F(InstrumentTest, BouncesComeBackInTheFirmwareTheyLeft)
{
    {
        SCOPED_TRACE("bounce:Ctrl.QryVersion:2");
        InstrumentConfig config = Quiet();
        ASSERT_TRUE(config.faults.Add("bounce:Ctrl.QryVersion:2"));
        Make(config);
        RebootAndWait(4);
        EXPECT_EQ(QueryMode(), 4);
        EXPECT_EQ(QueryMode(), -1);
        EXPECT_EQ(ctrl->closes, 2);
        ASSERT_TRUE(rig->RunUntil([&] { return ctrl->opens == 3; }, 30s));
        EXPECT_EQ(QueryMode(), 4);
        EXPECT_EQ(rig->Instrument().RebootCount(), 1);
    }
    {
        SCOPED_TRACE("bounce-after:300");
        TearDown();
        InstrumentConfig config = Quiet();
        ASSERT_TRUE(config.faults.Add("bounce-after:300"));
        Make(config);
        RebootAndWait(4);
        EXPECT_EQ(QueryMode(), 4);
        ASSERT_TRUE(rig->RunUntil([&] { return ctrl->closes == 2; }, 1s));
        ASSERT_TRUE(rig->RunUntil([&] { return ctrl->opens == 3; }, 30s));
        EXPECT_EQ(QueryMode(), 4);
        rig->RunFor(60s);  // once only
        EXPECT_EQ(ctrl->opens, 3);
        EXPECT_TRUE(rig->Instrument().IsOnBus());
    }
}

TEST_F(InstrumentTest, InstrumentWideFaults)
{
    {
        SCOPED_TRACE("no-update-mode");
        Make(InstrumentConfig(Quiet()));
        // The dereference relies on a fault text that parses. The fault is set on a running
        // instrument and takes effect at the next reboot.
        rig->Instrument().SetFaults({*sim::ParseFault("no-update-mode")});
        RebootAndWait(4);
        EXPECT_EQ(QueryMode(), 0);
    }
    {
        SCOPED_TRACE("version-status-3");
        TearDown();
        Make(Quiet());
        // The number after the colon is a component here, not an occurrence: component 0 loses its
        // version and 4 keeps it. Without a number, component 4 is affected as well.
        rig->Instrument().SetFaults({*sim::ParseFault("version-status-3:0")});
        EXPECT_EQ(QuerySpec(0).status, 3);
        EXPECT_EQ(QuerySpec(4).status, 0);
        rig->Instrument().SetFaults({*sim::ParseFault("version-status-3")});
        EXPECT_EQ(QuerySpec(4).status, 3);
    }
    {
        SCOPED_TRACE("no-ui");
        TearDown();
        Make(InUpdateFirmware("no-ui"));
        ctrl->QueryProtocol();
        ASSERT_TRUE(rig->RunUntil([&] { return !ctrl->protocols.empty(); }));
        // Protocol 6 is missing from the list, and its requests go unanswered.
        EXPECT_EQ(ctrl->protocols[0], (std::vector<std::pair<int, int>>{{2, 1}, {7, 0}}));
        ui->QueryInfo();
        rig->RunFor(5s);
        EXPECT_TRUE(ui->infos.empty());
    }
    {
        SCOPED_TRACE("no-text-element");
        TearDown();
        Make(InUpdateFirmware("no-text-element"));
        ui->QueryInfo();
        ASSERT_TRUE(rig->RunUntil([&] { return !ui->infos.empty(); }));
        // The list keeps its two elements; only the kind 0, which stands for text, is no longer
        // among them.
        ASSERT_EQ(ui->infos[0].elements.size(), 2u);
        for (const auto& e : ui->infos[0].elements)
            EXPECT_NE(e.kind, 0u);
    }
    {
        SCOPED_TRACE("held-open");
        TearDown();
        Make(InUpdateFirmware("held-open"));
        EXPECT_EQ(ctrl->opens, 0);
        // Neither the tool side nor the link sees an opening, although the instrument is there.
        EXPECT_EQ(rig->Link().Opens(), 0);
        EXPECT_TRUE(rig->Instrument().IsHeldOpen());
    }
}

TEST_F(InstrumentTest, TimingProfilesCostSimulatedTimeOnly)
{
    InstrumentConfig full = InUpdateFirmware();
    full.timing = sim::TimingProfile::FullSpeed();
    Make(full);
    Duration start = rig->Scheduler().Now();
    EXPECT_EQ(QueryMode(), 4);
    // Two transfers with 1 ms turnaround each, plus 18 + 32 bytes at about 1.2 MB/s.
    EXPECT_GE(rig->Scheduler().Now() - start, Duration{2000});
    EXPECT_LT(rig->Scheduler().Now() - start, Duration{2100});

    TearDown();
    InstrumentConfig realistic = InUpdateFirmware();
    realistic.timing = sim::TimingProfile::Realistic();
    // Set apart from the profile so that the sum can be checked: 250 ms here and 500 ms of the
    // profile's boot time make the 750 ms below.
    realistic.rebootDelay = 250ms;
    Make(realistic);
    start = rig->Scheduler().Now();
    EXPECT_EQ(ItAck([&] { return it->Erase(0); }), 0);
    EXPECT_GE(rig->Scheduler().Now() - start, Duration{100ms});
    EXPECT_LT(rig->Scheduler().Now() - start, Duration{101ms});

    start = rig->Scheduler().Now();
    RebootAndWait(4);
    EXPECT_GE(rig->Scheduler().Now() - start, Duration{750ms});  // reboot delay plus the profile's boot time
    EXPECT_LT(rig->Scheduler().Now() - start, Duration{752ms});
}

TEST_F(InstrumentTest, InterruptRecordsComeNowAndThen)
{
    InstrumentConfig config = Quiet();
    config.interruptInterval = 1s;
    Make(config);
    // Records fall due after 1, 2 and 3 seconds; stopping half an interval later keeps the count
    // clear of a boundary.
    rig->RunFor(3500ms);
    // A reference, not a copy, so the last check of the test sees records added after the
    // instrument was unplugged.
    const auto& records = rig->Link().Interrupts();
    ASSERT_EQ(records.size(), 3u);
    for (std::uint8_t i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i][0], 'V');
        EXPECT_EQ(records[i][2], 0);      // the OS runs
        EXPECT_EQ(records[i][7], i + 1);  // sequence number
    }
    // None while off the bus.
    rig->Instrument().Unplug();
    rig->RunFor(5s);
    EXPECT_EQ(records.size(), 3u);
}

TEST(ImageHeaderTest, ReadsTheVersionOfASoundImageOnly)
{
    auto image = MakeImage(4096, 151, 801);
    auto found = sim::ReadImageVersion(image);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, 151);
    EXPECT_EQ(found->build, 801);

    auto badChecksum = image;
    // One flipped bit inside the container, which starts at 0x20, is enough to break its checksum.
    badChecksum[0x20 + 500] ^= 0x40;
    EXPECT_FALSE(sim::ReadImageVersion(badChecksum));
    auto badFormat = image;
    // Byte 2 of the container belongs to its format version; 2 is not a format the reader accepts.
    badFormat[0x22] = 2;
    EXPECT_FALSE(sim::ReadImageVersion(badFormat));
    auto regionBeyond = image;
    // Moves the start of region 0 to 3996, so only 100 bytes are left in the image and the
    // region's length reaches beyond them.
    Put32(regionBeyond, 0, 4096 - 100);
    EXPECT_FALSE(sim::ReadImageVersion(regionBeyond));
    auto unused = image;
    Put32(unused, 0, 0xFFFFFFFF);
    EXPECT_FALSE(sim::ReadImageVersion(unused));
    // One byte short of the 32-byte region table, so there is not even a complete table to read.
    EXPECT_FALSE(sim::ReadImageVersion(std::vector<std::uint8_t>(31, 0)));
    // What erased flash looks like: no image at all, rather than a damaged one.
    EXPECT_FALSE(sim::ReadImageVersion(std::vector<std::uint8_t>(4096, 0xFF)));
}

TEST(FaultTest, ParsesNamesAndPositions)
{
    struct Row
    {
        const char* text;
        bool valid;
        sim::FaultKind kind;
        int protocol, msgId, occurrence;
    };
    using K = sim::FaultKind;
    const Row rows[] = {
        {"silent:Ctrl.QryVersion", true, K::Silent, 7, 0, 0},
        {"silent:ctrl.cqryversion:once", true, K::Silent, 7, 0, 1},
        {"refuse:IT.ReqErase:3", true, K::Refuse, 2, 8, 3},
        {"crc:UI.QryInfo:always", true, K::CorruptCrc, 6, 4, 0},
        {"leave:data:2", true, K::LeaveBus, 2, 4, 2},
        {"pull:IT.ReqXfrData:5", true, K::PullCable, 2, 4, 5},
        {"pull:control:3", true, K::PullCable, -1, 0, 3},
        {"bounce:Ctrl.QryVersion:2", true, K::Bounce, 7, 0, 2},
        {"bounce-after:300", true, K::BounceAfter, 0, 0, 0},
        {"bounce-after", false, K::Silent, 0, 0, 0},
        {"bounce-after:soon", false, K::Silent, 0, 0, 0},
        {"leave:control:3", false, K::Silent, 0, 0, 0},
        {"length:IT.CReqXfrEnd", true, K::CorruptLength, 2, 6, 0},
        {"protocol:reboot", true, K::UnknownProtocol, 7, 4, 0},
        {"held-open", true, K::HeldOpen, 0, 0, 0},
        {"hung", true, K::Hung, 0, 0, 0},
        {"held-open:300", true, K::HeldOpen, 0, 0, 0},
        {"hung:0", true, K::Hung, 0, 0, 0},
        {"hung:256", false, K::Silent, 0, 0, 0},
        {"stall-descriptor:3:once", true, K::StallDescriptor, 0, 0, 1},
        {"stall-descriptor:3", true, K::StallDescriptor, 0, 0, 0},
        {"stall-descriptor:256", false, K::Silent, 0, 0, 0},
        {"held-open:0", false, K::Silent, 0, 0, 0},
        {"refuse:IT.ReqErase:0", false, K::Silent, 0, 0, 0},
        {"refuse:IT.Nothing", false, K::Silent, 0, 0, 0},
        {"refuse", false, K::Silent, 0, 0, 0},
        {"no-ui:1", false, K::Silent, 0, 0, 0},
        {"explode", false, K::Silent, 0, 0, 0},
        {"silent:Ctrl.QryVersion:x", false, K::Silent, 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto fault = sim::ParseFault(row.text);
        ASSERT_EQ(fault.has_value(), row.valid);
        if (!fault)
            continue;
        EXPECT_EQ(fault->kind, row.kind);
        EXPECT_EQ(fault->target.protocol, row.protocol);
        EXPECT_EQ(fault->target.msgId, row.msgId);
        EXPECT_EQ(fault->occurrence, row.occurrence);
        EXPECT_EQ(sim::ParseFault(sim::DescribeFault(*fault))->kind, fault->kind);
    }
}

TEST(FlashTest, ProgramsOnlyErasedSpaceFrontToBack)
{
    // Four blocks of 256 bytes starting at 0x1000. The flash starts out unerased, so the first
    // Program is refused.
    sim::CFlash flash({0x1000, 4 * 256, 256});
    // 300 bytes fill block 0 and the first 44 bytes of block 1, so both have to be erased.
    const std::vector<std::uint8_t> bytes(300, 0x12);
    EXPECT_EQ(flash.Program(0x1000, bytes), sim::FlashResult::NotErased);
    EXPECT_EQ(flash.Erase(0), sim::FlashResult::Ok);
    EXPECT_EQ(flash.Program(0x1000, bytes), sim::FlashResult::NotErased);  // reaches into block 1
    EXPECT_EQ(flash.Erase(1), sim::FlashResult::Ok);
    // Block 0 was not erased again after the refused attempt, so this succeeds only if that
    // attempt wrote nothing at all.
    EXPECT_EQ(flash.Program(0x1000, bytes), sim::FlashResult::Ok);
    // Offset 299 is the last byte already written, even though the value would be the same; 300 on
    // the next line is the first free one.
    EXPECT_EQ(flash.Program(0x1000 + 299, {bytes.data(), 1}), sim::FlashResult::NotErased);
    EXPECT_EQ(flash.Program(0x1000 + 300, {bytes.data(), 1}), sim::FlashResult::Ok);
    // 1024 is the first offset behind the four blocks, and 0x0FFF the last address before them.
    EXPECT_EQ(flash.Program(0x1000 + 1024, {bytes.data(), 1}), sim::FlashResult::OutOfRange);
    EXPECT_EQ(flash.Program(0x0FFF, {bytes.data(), 1}), sim::FlashResult::OutOfRange);
    EXPECT_EQ(flash.Erase(4), sim::FlashResult::OutOfRange);
    // The last byte of the long write, the single byte after it and then one that is still erased.
    EXPECT_EQ(flash.Read(0x1000 + 299, 3), (std::vector<std::uint8_t>{0x12, 0x12, 0xFF}));
}
