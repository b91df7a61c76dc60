// Wire bytes of the messages, written by the message classes and read back from frames built by hand.
#include "tests/protocol/Recorders.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace test;

struct Wire : ::testing::Test, CRecorderSet
{
    // Hands a hand-built frame to the port and returns its result.
    int Receive(const Bytes& frame)
    {
        // The stream works on a local copy, which leaves the caller's frame as it was and exists
        // only until OnReceive has returned.
        Bytes block = frame;
        CBitStream s(block.data(), uint32_t(block.size() * 8));
        return port.OnReceive(s);
    }
};

TEST_F(Wire, CtrlWriters)
{
    ctrl::CQryVersion qry(&ctrlP);
    // Shows a whole frame: total length 0x12 = 18, protocol 7, version 0, message id 0, each as
    // four bytes with the highest first, then the two closing bytes. The body would sit between
    // the 16 header bytes and those two.
    EXPECT_EQ(WriteFrame(qry), (Bytes{0, 0, 0, 0x12, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0x47, 0xD3}));

    ctrl::CRpyProtocol protocols(&ctrlP);
    protocols.SetSupported(7, 0);
    protocols.SetSupported(2, 1);
    // A count and then one pair of id and version per protocol. The pairs come out by ascending id
    // although 7 was set before 2.
    EXPECT_EQ(BodyOf(WriteFrame(protocols)), (Bytes{0x02, 0x02, 0x01, 0x07, 0x00}));

    ctrl::CReqReboot reboot(&ctrlP);
    reboot.mode = 0x84;
    EXPECT_EQ(BodyOf(WriteFrame(reboot)), (Bytes{0x04}));

    ctrl::CRpyVersion version(&ctrlP);
    version.info2 = 0x0102;
    version.mode = 4;
    version.info7 = 0x0A0B0C0D;
    const Bytes versionFrame = WriteFrame(version);
    // 16 header bytes, 14 body bytes and 2 closing bytes.
    EXPECT_EQ(versionFrame.size(), 32u);
    EXPECT_EQ(BodyOf(versionFrame), (Bytes{0, 0, 1, 2, 4, 0, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D}));

    ctrl::CRpyVersionSpec versionSpec(&ctrlP);
    versionSpec.status = 0;
    versionSpec.version = 312;
    versionSpec.build = 7;
    const Bytes specFrame = WriteFrame(versionSpec);
    EXPECT_EQ(specFrame.size(), 23u);
    // One status byte and two 16-bit values: 312 is 0x0138.
    EXPECT_EQ(BodyOf(specFrame), (Bytes{0x00, 0x01, 0x38, 0x00, 0x07}));

    ctrl::CQryVersionSpec query(&ctrlP);
    query.component = 4;
    EXPECT_EQ(BodyOf(WriteFrame(query)), (Bytes{0x04}));
}

TEST_F(Wire, ItWriters)
{
    it::CReqXfrBegin begin(&itP);
    begin.memory = 1;
    begin.address = 0x20000;
    begin.length = 5;
    const Bytes beginFrame = WriteFrame(begin);
    EXPECT_EQ(beginFrame.size(), 30u);
    EXPECT_EQ(BodyOf(beginFrame), (Bytes{0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 5}));
    EXPECT_EQ(Bytes(beginFrame.begin() + 8, beginFrame.begin() + 12), (Bytes{0, 0, 0, 1})) << "version 1";

    const uint8_t data[] = {1, 2, 3};
    it::CReqXfrData xfr(&itP);
    xfr.length = 3;
    xfr.data = data;
    const Bytes dataFrame = WriteFrame(xfr);
    EXPECT_EQ(BodyOf(dataFrame), (Bytes{0, 0, 0, 3, 1, 2, 3}));
    EXPECT_EQ(dataFrame.size(), it::CReqXfrData::kOverhead + 3);

    it::CReqXfrEnd end(&itP);
    end.checksum = 6;
    EXPECT_EQ(BodyOf(WriteFrame(end)), (Bytes{0, 6}));

    it::CReqErase erase(&itP);
    erase.block = 0x0102;
    EXPECT_EQ(BodyOf(WriteFrame(erase)), (Bytes{0, 0, 0, 0, 0, 0, 1, 2}));

    it::CRpyInfo info(&itP);
    info.lists[0].count = 1;
    info.lists[0].entries[0] = {0x20000, 0x100000, 0x10000};
    EXPECT_EQ(BodyOf(WriteFrame(info)), (Bytes{0, 1, 0, 2, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));

    it::CAckErase ack(&itP);
    ack.result = 1;
    const Bytes ackFrame = WriteFrame(ack);
    EXPECT_EQ(ackFrame[15], 9) << "message id held by the acknowledgement";
    EXPECT_EQ(BodyOf(ackFrame), (Bytes{0, 1}));
}

TEST_F(Wire, MemWriteCarriesExtraOnlyFromAVersion1Protocol)
{
    // This recorder is not registered on the port; writing only takes the version from it.
    CITRecorder version0(&port, 0);
    const uint8_t data[] = {9, 8};
    it::CReqMemWrite from0(&version0), from1(&itP);
    for (it::CReqMemWrite* m : {&from0, &from1}) {
        m->start = 0x100;
        m->extra = 0xABCD;
        m->count = 2;
        m->data = data;
    }
    const Bytes body0 = BodyOf(WriteFrame(from0));
    const Bytes body1 = BodyOf(WriteFrame(from1));
    EXPECT_EQ(body0, (Bytes{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 9, 8}));
    // The extra field adds four bytes between start and count, so a reader that assumed the other
    // version would take the count from the wrong place.
    EXPECT_EQ(body1, (Bytes{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0xAB, 0xCD, 0, 0, 0, 2, 9, 8}));
}

TEST_F(Wire, UiWriters)
{
    ui::CReqText text(&uiP);
    std::strcpy(text.text, "Erasing...");
    // Seven fixed bytes lead the text, the last of them its length: 0x0A for the ten characters.
    // No terminator is sent.
    Bytes expected{0, 0, 0, 0, 0, 0, 0x0A};
    expected.insert(expected.end(), text.text, text.text + 10);
    EXPECT_EQ(BodyOf(WriteFrame(text)), expected);

    ui::CReqText full(&uiP);
    std::memset(full.text, 'x', sizeof full.text);  // no terminator: 33 characters go out
    EXPECT_EQ(BodyOf(WriteFrame(full)).size(), 7u + 33u);

    ui::CReqProgress progress(&uiP);
    progress.option1 = 1;
    progress.value = 40;
    EXPECT_EQ(BodyOf(WriteFrame(progress)), (Bytes{0, 1, 0, 0x28}));

    ui::CRpyInfo info(&uiP);
    info.result = 0;
    info.count = 9;
    for (auto& e : info.elements)
        e = {1, 2, 3};
    const Bytes body = BodyOf(WriteFrame(info));
    EXPECT_EQ(body.size(), 4u + 1 + 8 * 3) << "count byte unchanged, at most 8 descriptors";
    EXPECT_EQ(body[4], 9);
}

TEST_F(Wire, CtrlProtocolListReader)
{
    struct Case
    {
        Bytes body;
        std::vector<int> supported;
        int version6;
    };
    // The second list names id 0x14 = 20, which is out of range: it has to be skipped while the
    // pair after it is still read. The third list is empty.
    const Case cases[] = {
        {{0x03, 0x02, 0x01, 0x06, 0x01, 0x07, 0x00}, {2, 6, 7}, 1},
        {{0x02, 0x14, 0x01, 0x02, 0x00}, {2}, 0},
        {{0x00}, {}, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Receive(MakeFrame(7, 0, 3, c.body)), 0);
        const ctrl::CRpyProtocol* m = ctrlP.log.Last<ctrl::CRpyProtocol>();
        ASSERT_NE(m, nullptr);
        std::vector<int> supported;
        // Starts below and ends above the valid ids, so IsSupported also has to answer false for
        // -1 and for 15 to 20.
        for (int id = -1; id <= 20; ++id)
            if (m->IsSupported(id))
                supported.push_back(id);
        EXPECT_EQ(supported, c.supported);
        EXPECT_EQ(m->GetVersion(6), c.version6);
    }
    ASSERT_EQ(Receive(MakeFrame(7, 0, 3, {0x02, 0x14, 0x01, 0x02, 0x00})), 0);
    // Protocol 2 is supported here in version 0, and an unsupported id gives 0 as well. Only
    // IsSupported tells the two apart.
    EXPECT_EQ(ctrlP.log.Last<ctrl::CRpyProtocol>()->GetVersion(2), 0);
}

TEST_F(Wire, Readers)
{
    ASSERT_EQ(Receive(MakeFrame(7, 0, 4, {0x84})), 0);
    EXPECT_EQ(ctrlP.log.Last<ctrl::CReqReboot>()->mode, 0x84) << "read back as a full byte";

    ASSERT_EQ(Receive(MakeFrame(7, 0, 7, {0x03, 0x01, 0x38, 0x00, 0x07})), 0);
    const auto* versionSpec = ctrlP.log.Last<ctrl::CRpyVersionSpec>();
    EXPECT_EQ(versionSpec->status, 3);
    EXPECT_EQ(versionSpec->GetVersion(), 312);
    EXPECT_EQ(versionSpec->GetBuild(), 7);

    ASSERT_EQ(Receive(MakeFrame(2, 1, 9, {0x00, 0x00})), 0);
    EXPECT_EQ(itP.log.Last<it::CAckErase>()->result, 0u);
    ASSERT_EQ(Receive(MakeFrame(2, 1, 9, {0x00, 0x01})), 0);
    EXPECT_EQ(itP.log.Last<it::CAckErase>()->result, 1u);
    ASSERT_EQ(Receive(MakeFrame(2, 1, 7, {0xFF, 0xFE})), 0);
    EXPECT_EQ(itP.log.Last<it::CAckXfrEnd>()->result, 0xFFFEu) << "widened, not sign-extended";

    // A zero result and a count of 9, followed by nine descriptors {i, i + 1, 0}. The reader keeps
    // eight, so the last one held is {7, 8, 0}.
    Bytes nine{0, 0, 0, 0, 9};
    for (uint8_t i = 0; i < 9; ++i)
        nine.insert(nine.end(), {i, uint8_t(i + 1), 0});
    ASSERT_EQ(Receive(MakeFrame(6, 1, 5, nine)), 0);
    const auto* info = uiP.log.Last<ui::CRpyInfo>();
    EXPECT_EQ(info->count, 8u);
    EXPECT_EQ(info->elements[7].kind, 7u);
    EXPECT_EQ(info->elements[7].span, 8u);

    // The length byte announces 40 characters and all 40 are there; the reader keeps 32, which
    // leaves room for the terminator in the 33-byte text field.
    Bytes longText{0, 0, 0, 0, 0, 0, 40};
    longText.insert(longText.end(), 40, 'y');
    ASSERT_EQ(Receive(MakeFrame(6, 1, 6, longText)), 0);
    EXPECT_EQ(std::string(uiP.log.Last<ui::CReqText>()->text), std::string(32, 'y'));
}

}  // namespace
