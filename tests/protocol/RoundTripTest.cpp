// Every message written by one loopback side is read and handled by the other, field for field; the
// 7-bit-safe forms round-trip over a port that asks for them.
#include "port/PortLoopback.h"
#include "tests/protocol/Recorders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

namespace {

using namespace test;
using Tavik::Port::CPortLoopback;

// A link that carries only 7 data bits: writers are told to use the 7-bit-safe form, readers read it.
class CSevenBitLoopback : public CPortLoopback
{
public:
    // Forces the writer's flag on, so a message written for this port takes its 7-bit form. A
    // caller that passes null gets the base behaviour and nothing is stored.
    void WriteHeader(Tavik::Port::CProtocolBase* p, CBitStream& s, int32_t id, bool* sevenBit) override
    {
        // The base call has to stay first: if it stores something in the flag, the assignment
        // below still has the last word.
        CPortLoopback::WriteHeader(p, s, id, sevenBit);
        if (sevenBit != nullptr)
            *sevenBit = true;
    }
    void ReadHeader(Tavik::Port::CProtocolBase* p, CBitStream& s, int32_t id,
                    Tavik::Port::MsgHeader* h) override
    {
        // The base class fills the header first; setting sevenBit before that call could be undone
        // by it.
        CPortLoopback::ReadHeader(p, s, id, h);
        if (h != nullptr)
            h->sevenBit = true;
    }
};

// Fields of each message class, for comparison.
auto Fields(const ctrl::CQryVersion&)
{
    // Two empty tuples compare equal, so for a message without fields the check rests on the
    // handler's name, the message type and the length.
    return std::tuple();
}
auto Fields(const ctrl::CRpyVersion& m)
{
    return std::tuple(m.info0, m.info1, m.info2, m.mode, m.info4, m.info5, m.info6, m.info7);
}
auto Fields(const ctrl::CQryProtocol&)
{
    return std::tuple();
}
auto Fields(const ctrl::CRpyProtocol& m)
{
    // Collects the supported ids in ascending order with their versions, so the order of the
    // SetSupported calls does not matter. Ids 0 to 14 are looked at; an id outside that range
    // would go unnoticed.
    std::vector<std::pair<int, int>> list;
    for (int id = 0; id < 15; ++id)
        if (m.IsSupported(id))
            list.emplace_back(id, m.GetVersion(id));
    return std::tuple(list);
}
auto Fields(const ctrl::CReqReboot& m)
{
    return std::tuple(m.mode);
}
auto Fields(const ctrl::CReqBoot& m)
{
    return std::tuple(m.address);
}
auto Fields(const ctrl::CQryVersionSpec& m)
{
    return std::tuple(m.component);
}
auto Fields(const ctrl::CRpyVersionSpec& m)
{
    return std::tuple(m.status, m.version, m.build);
}
auto Fields(const ctrl::CReqSetSerial& m)
{
    return std::tuple(m.serial);
}
auto Fields(const ctrl::CAckSetSerial& m)
{
    return std::tuple(m.result);
}
auto Fields(const it::CQryInfo&)
{
    return std::tuple();
}
auto Fields(const it::CRpyInfo& m)
{
    // Flattens the lists into one vector. Each count goes in ahead of its entries, so an entry
    // that moved to another list shows up as a difference: a list of two becomes 2 followed by six
    // numbers. Entries beyond the count are ignored.
    std::vector<uint32_t> all;
    for (const auto& list : m.lists) {
        all.push_back(list.count);
        for (uint32_t i = 0; i < list.count; ++i)
            all.insert(all.end(),
                       {list.entries[i].address, list.entries[i].extent, list.entries[i].blockSize});
    }
    return std::tuple(all);
}
auto Fields(const it::CReqXfrBegin& m)
{
    return std::tuple(m.memory, m.option, m.address, m.length);
}
auto Fields(const it::CAckBase& m)
{
    // The acknowledgements without an overload of their own convert to this base class. The
    // message id is part of the tuple, so two kinds with the same result still differ.
    return std::tuple(m.msgId, m.result);
}
auto Fields(const it::CReqXfrData& m)
{
    // Only the length is compared, since data is a pointer and the two sides hold different
    // buffers. The tests compare the bytes themselves through the recorder's log.runs; the memory
    // dump and memory write overloads below work the same way.
    return std::tuple(m.length);
}
auto Fields(const it::CReqXfrEnd& m)
{
    return std::tuple(m.checksum);
}
auto Fields(const it::CReqErase& m)
{
    return std::tuple(m.memory, m.option, m.block);
}
auto Fields(const it::CReqReset&)
{
    return std::tuple();
}
auto Fields(const it::CReqChecksum& m)
{
    return std::tuple(m.target, m.option, m.start, m.count);
}
auto Fields(const it::CRpyChecksum& m)
{
    return std::tuple(m.result, m.checksum);
}
auto Fields(const it::CReqMemDump& m)
{
    return std::tuple(m.target, m.option, m.start, m.count);
}
auto Fields(const it::CAckMemDump& m)
{
    return std::tuple(m.result, m.count);
}
auto Fields(const it::CReqMemWrite& m)
{
    return std::tuple(m.target, m.option, m.start, m.extra, m.count);
}
auto Fields(const it::CAckMemWrite& m)
{
    return std::tuple(m.result, m.count);
}
auto Fields(const ui::CReqBegin&)
{
    return std::tuple();
}
auto Fields(const ui::CAckBegin& m)
{
    return std::tuple(m.result);
}
auto Fields(const ui::CReqEnd&)
{
    return std::tuple();
}
auto Fields(const ui::CAckEnd& m)
{
    return std::tuple(m.result);
}
auto Fields(const ui::CQryInfo&)
{
    return std::tuple();
}
auto Fields(const ui::CRpyInfo& m)
{
    std::vector<uint32_t> all{m.result, m.count};
    for (uint32_t i = 0; i < m.count; ++i)
        all.insert(all.end(), {m.elements[i].kind, m.elements[i].span, m.elements[i].extra});
    return std::tuple(all);
}
auto Fields(const ui::CReqText& m)
{
    // The conversion to std::string makes the comparison go by characters up to the terminator.
    // The bare array would enter the tuple as an address, which differs between two messages.
    return std::tuple(m.element, m.option1, m.option2, std::string(m.text));
}
auto Fields(const ui::CReqProgress& m)
{
    return std::tuple(m.element, m.option1, m.option2, m.value);
}

// Two connected ports of the given type with one recorder per protocol on each side. The port type
// is the only thing that differs between the normal and the 7-bit tests.
template <class Port>
struct RoundTripOver : ::testing::Test
{
    RoundTripOver()
    {
        tool.Connect(instrument);
        // The element type has to be spelled out: the three recorders are different classes, so a
        // plain braced list of their addresses has no common type to deduce.
        for (auto* p : std::initializer_list<Tavik::Port::CProtocolBase*>{&toolCtrl, &toolIt, &toolUi})
            tool.Register(p);
        for (auto* p : std::initializer_list<Tavik::Port::CProtocolBase*>{&instCtrl, &instIt, &instUi})
            instrument.Register(p);
        tool.Open();
        instrument.Open();
    }

    // Sends a message built on the sending protocol (a tool-side recorder) and checks that its peer on
    // the other side handled exactly it, with the same fields.
    template <class M, class Recorder>
    void Check(M& sent, Recorder& receiver, const char* handler)
    {
        Bytes buf(8192);
        // The stream is sized in bits, 8192 * 8 = 65536 here, while Write returns bytes. That is
        // why the position is divided by 8 further down.
        CBitStream s(buf.data(), uint32_t(buf.size() * 8));
        const uint32_t length = sent.Write(s);
        ASSERT_GT(sent.GetProtocol()->Send(s), 0) << handler;
        // Leaves only what this message causes in the log. It also means the handler has to run
        // from DeliverAll: a call made during Send would be wiped here and the comparison below
        // would fail.
        receiver.log.calls.clear();
        tool.DeliverAll();
        // A failing ASSERT returns from Check alone. The test that called it goes on with its next
        // message, so one failure does not hide the others.
        ASSERT_EQ(receiver.log.calls, std::vector<std::string>{handler});
        const M* got = receiver.log.template Last<M>();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(Fields(*got), Fields(sent)) << handler;
        // The position is read after Send, so this also requires that sending leaves the stream at
        // the end of the message.
        EXPECT_EQ(length, s.GetPos() / 8);
        EXPECT_TRUE(tool.GetReportedErrors().empty());
        EXPECT_TRUE(instrument.GetReportedErrors().empty());
    }

    // The ports are declared before the recorders because the recorders are built with their
    // addresses. Members are destroyed in reverse order, so the ports also outlive the recorders.
    Port tool, instrument;
    CCtrlRecorder toolCtrl{&tool}, instCtrl{&instrument};
    // Both sides use version 1 of this protocol. CReqMemWrite carries its extra field only from
    // version 1, and the comparison in the It test needs it.
    CITRecorder toolIt{&tool, 1}, instIt{&instrument, 1};
    CUIRecorder toolUi{&tool}, instUi{&instrument};
};

using RoundTrip = RoundTripOver<CPortLoopback>;
using SevenBitRoundTrip = RoundTripOver<CSevenBitLoopback>;

TEST_F(RoundTrip, Ctrl)
{
    ctrl::CQryVersion qv(&toolCtrl);
    Check(qv, instCtrl, "OnQryVersion");
    ctrl::CRpyVersion rv(&toolCtrl);
    // The fields get different values, several with the top bit set, so that swapped fields, a cut
    // byte or a sign extension show up in the comparison.
    rv.info0 = 0x81, rv.info1 = 2, rv.info2 = 0x8304, rv.mode = 4, rv.info4 = 0xF5, rv.info5 = 0x0607;
    rv.info6 = 0xFFFF, rv.info7 = 0x89ABCDEF;
    Check(rv, instCtrl, "OnRpyVersion");
    ctrl::CQryProtocol qp(&toolCtrl);
    Check(qp, instCtrl, "OnQryProtocol");
    ctrl::CRpyProtocol rp(&toolCtrl);
    // Set out of order on purpose: Fields yields (0, 3), (6, 1), (14, 200) on both sides. Id 14 is
    // the last one Fields looks at, and 200 needs all eight bits of the version byte.
    rp.SetSupported(14, 200);
    rp.SetSupported(0, 3);
    rp.SetSupported(6, 1);
    Check(rp, instCtrl, "OnRpyProtocol");
    ctrl::CReqReboot rb(&toolCtrl);
    rb.mode = 4;
    Check(rb, instCtrl, "OnReqReboot");
    ctrl::CReqBoot bt(&toolCtrl);
    bt.address = 0xDEADBEEF;
    Check(bt, instCtrl, "OnReqBoot");
    ctrl::CQryVersionSpec qs(&toolCtrl);
    qs.component = 4;
    Check(qs, instCtrl, "OnQryVersionSpec");
    ctrl::CRpyVersionSpec rs(&toolCtrl);
    rs.status = 0, rs.version = 312, rs.build = 4711;
    Check(rs, instCtrl, "OnRpyVersionSpec");
    ctrl::CReqSetSerial ss(&toolCtrl);
    ss.serial = 0x01020304;
    Check(ss, instCtrl, "OnReqSetSerial");
    ctrl::CAckSetSerial as(&toolCtrl);
    as.result = 0xFE;
    Check(as, instCtrl, "OnAckSetSerial");
}

TEST_F(RoundTrip, It)
{
    it::CQryInfo qi(&toolIt);
    Check(qi, instIt, "OnQryInfo");
    it::CRpyInfo ri(&toolIt);
    // The first and third lists are filled and the second stays empty, so an empty list has to
    // keep its place. The second entry needs all 32 bits of its address and block size.
    ri.lists[0].count = 2;
    ri.lists[0].entries[0] = {0x20000, 0x1E0000, 0x10000};
    ri.lists[0].entries[1] = {0x80000000, 1, 0xFFFFFFFF};
    ri.lists[2].count = 16;
    // Entry 0 is all zeros and still has to arrive, because the count decides how many entries
    // there are. Entry 15 is {15, 30, 45}.
    for (uint32_t i = 0; i < 16; ++i)
        ri.lists[2].entries[i] = {i, i * 2, i * 3};
    Check(ri, instIt, "OnRpyInfo");
    it::CReqXfrBegin xb(&toolIt);
    // 12 << 20 is 12582912, a length that does not fit in 16 bits.
    xb.memory = 1, xb.option = 2, xb.address = 0x20000, xb.length = 12 << 20;
    Check(xb, instIt, "OnReqXfrBegin");

    Bytes payload(1000);
    // The product is cut to a byte, so index 37 gives 259 - 256 = 3. As 7 is odd, the pattern
    // repeats only after 256 bytes, and a shifted or dropped byte is noticed.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7);
    it::CReqXfrData xd(&toolIt);
    xd.length = uint32_t(payload.size());
    xd.data = payload.data();
    Check(xd, instIt, "OnReqXfrData");
    EXPECT_EQ(instIt.log.runs.back(), payload);

    it::CReqXfrEnd xe(&toolIt);
    xe.checksum = 0xBEEF;
    Check(xe, instIt, "OnReqXfrEnd");
    it::CReqErase er(&toolIt);
    er.memory = 3, er.option = 4, er.block = 99;
    Check(er, instIt, "OnReqErase");
    it::CReqReset rr(&toolIt);
    Check(rr, instIt, "OnReqReset");
    it::CReqChecksum rc(&toolIt);
    rc.target = 0x7F, rc.option = 0x11, rc.start = 0x12345678, rc.count = 0xFFFFFFFF;
    Check(rc, instIt, "OnReqChecksum");
    it::CRpyChecksum yc(&toolIt);
    yc.result = 5, yc.checksum = 0x80000001;
    Check(yc, instIt, "OnRpyChecksum");
    it::CReqMemDump md(&toolIt);
    md.target = 1, md.option = 2, md.start = 3, md.count = 4;
    Check(md, instIt, "OnReqMemDump");

    const uint8_t bytes[] = {0xCA, 0xFE};
    it::CAckMemDump ad(&toolIt);
    ad.result = 0x0102, ad.count = 2, ad.data = bytes;
    Check(ad, instIt, "OnAckMemDump");
    EXPECT_EQ(instIt.log.runs.back(), Bytes(bytes, bytes + 2));
    it::CReqMemWrite mw(&toolIt);
    mw.target = 7, mw.option = 8, mw.start = 9, mw.extra = 10, mw.count = 2, mw.data = bytes;
    Check(mw, instIt, "OnReqMemWrite");
    EXPECT_EQ(instIt.log.runs.back(), Bytes(bytes, bytes + 2));
    it::CAckMemWrite aw(&toolIt);
    // 0x10000 is the smallest count that a 16-bit field would turn into 0.
    aw.result = 1, aw.count = 0x10000;
    Check(aw, instIt, "OnAckMemWrite");
}

TEST_F(RoundTrip, ItAcknowledgements)
{
    // These classes share the CAckBase overload of Fields, so what tells them apart is the handler
    // that was called and the message id in the tuple.
    it::CAckXfrBegin a3(&toolIt);
    a3.result = 0;
    Check(a3, instIt, "OnAckXfrBegin");
    it::CAckXfrData a5(&toolIt);
    a5.result = 1;
    Check(a5, instIt, "OnAckXfrData");
    it::CAckXfrEnd a7(&toolIt);
    // 0xFFFF has to come back as 65535; a sign extension on reading would make it 0xFFFFFFFF.
    a7.result = 0xFFFF;
    Check(a7, instIt, "OnAckXfrEnd");
    it::CAckErase a9(&toolIt);
    a9.result = 2;
    Check(a9, instIt, "OnAckErase");
    it::CAckReset a11(&toolIt);
    a11.result = 3;
    Check(a11, instIt, "OnAckReset");
}

TEST_F(RoundTrip, Ui)
{
    ui::CReqBegin rb(&toolUi);
    Check(rb, instUi, "OnReqBegin");
    ui::CAckBegin ab(&toolUi);
    ab.result = 0;
    Check(ab, instUi, "OnAckBegin");
    ui::CReqEnd re(&toolUi);
    Check(re, instUi, "OnReqEnd");
    ui::CAckEnd ae(&toolUi);
    ae.result = 0x80000000;
    Check(ae, instUi, "OnAckEnd");
    ui::CQryInfo qi(&toolUi);
    Check(qi, instUi, "OnQryInfo");
    ui::CRpyInfo ri(&toolUi);
    ri.result = 0, ri.count = 3;
    ri.elements[0] = {0, 1, 2};
    ri.elements[1] = {1, 2, 0};
    // 255 is the largest value of a descriptor field, which takes one byte each on the wire.
    ri.elements[2] = {255, 255, 255};
    Check(ri, instUi, "OnRpyInfo");
    ui::CReqText tx(&toolUi);
    tx.element = 1, tx.option1 = 2, tx.option2 = 3;
    std::strcpy(tx.text, "Sending update...");
    Check(tx, instUi, "OnReqText");
    ui::CReqProgress pr(&toolUi);
    pr.element = 0, pr.option1 = 1, pr.option2 = 0, pr.value = 100;
    Check(pr, instUi, "OnReqProgress");
}

// 7-bit forms: values chosen so that every 8-bit field sent as its low 7 bits survives.
TEST_F(SevenBitRoundTrip, MessagesWithTheSevenBitForm)
{
    ctrl::CRpyVersion rv(&toolCtrl);
    rv.info0 = 0x7F, rv.info1 = 1, rv.info2 = 0xFFFF, rv.mode = 4, rv.info4 = 0x40, rv.info5 = 0x8001;
    rv.info6 = 0x1234, rv.info7 = 0xFFFFFFFF;
    Check(rv, instCtrl, "OnRpyVersion");
    ctrl::CReqBoot bt(&toolCtrl);
    bt.address = 0x12345678;
    Check(bt, instCtrl, "OnReqBoot");
    ctrl::CRpyVersionSpec rs(&toolCtrl);
    // The status may use its top bit because it goes out as a whole byte. The two 16-bit values
    // are split 2 + 7 + 7 bits: 0xC000 fills only the top group, 0x3FFF only the two lower ones.
    rs.status = 0xFF, rs.version = 0xC000, rs.build = 0x3FFF;
    Check(rs, instCtrl, "OnRpyVersionSpec");
    ctrl::CReqSetSerial ss(&toolCtrl);
    ss.serial = 0x80000000;
    Check(ss, instCtrl, "OnReqSetSerial");
    it::CReqChecksum rc(&toolIt);
    // Target and option have bit 7 set and survive only if they are sent as whole bytes, unlike
    // the one-byte fields of CRpyVersion.
    rc.target = 0xFF, rc.option = 0x80, rc.start = 0xF0F0F0F0, rc.count = 7;
    Check(rc, instIt, "OnReqChecksum");
    it::CRpyChecksum yc(&toolIt);
    yc.result = 0x81, yc.checksum = 0xA5A5A5A5;
    Check(yc, instIt, "OnRpyChecksum");
}

TEST_F(SevenBitRoundTrip, SevenBitEncodings)
{
    ctrl::CReqBoot bt(&toolCtrl);
    bt.address = 0x12345678;
    // A 32-bit value becomes five bytes of 4 + 7 + 7 + 7 + 7 bits, highest first: 0x12345678 >> 28
    // is 0x01, then the groups 0x11, 0x51, 0x2C and 0x78.
    EXPECT_EQ(BodyOf(WriteFrame(bt)), (Bytes{0x01, 0x11, 0x51, 0x2C, 0x78}));

    ctrl::CRpyVersionSpec rs(&toolCtrl);
    rs.status = 0xFF, rs.version = 0xFFFF, rs.build = 0x0080;
    // 0xFFFF splits into 0x03, 0x7F, 0x7F. 0x0080 has only bit 7 set, which is the lowest bit of
    // the middle group, hence 0x00, 0x01, 0x00.
    EXPECT_EQ(BodyOf(WriteFrame(rs)), (Bytes{0xFF, 0x03, 0x7F, 0x7F, 0x00, 0x01, 0x00}));

    ctrl::CRpyVersion rv(&toolCtrl);
    rv.info0 = 0xFF, rv.mode = 0x84;
    const Bytes body = BodyOf(WriteFrame(rv));
    // One term per field in wire order: one byte for an 8-bit field, three for a 16-bit one, five
    // for the 32-bit one. That makes 18 bytes against 14 in the normal form.
    EXPECT_EQ(body.size(), 1u + 1 + 3 + 1 + 1 + 3 + 3 + 5);
    EXPECT_EQ(body[0], 0x7F);
    // The mode follows 1 + 1 + 3 bytes, so it sits at index 5; 0x84 loses its top bit and leaves
    // 0x04.
    EXPECT_EQ(body[5], 0x04);

    ctrl::CReqReboot rb(&toolCtrl);
    rb.mode = 0x84;
    EXPECT_EQ(BodyOf(WriteFrame(rb)), (Bytes{0x04})) << "same in both forms";

    it::CRpyChecksum yc(&toolIt);
    yc.result = 0x81, yc.checksum = 0xFFFFFFFF;
    EXPECT_EQ(BodyOf(WriteFrame(yc)), (Bytes{0x81, 0x0F, 0x7F, 0x7F, 0x7F, 0x7F}));

    // Bits above each group's width are ignored on reading.
    ASSERT_EQ(tool.Pending(), 0u);
    // Protocol 7, version 0, message 5 with a body no writer here produces. The first byte may
    // give only its low 4 bits and the others their low 7, or the groups would overlap.
    instrument.Inject(MakeFrame(7, 0, 5, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    instrument.DeliverAll();
    EXPECT_EQ(instCtrl.log.Last<ctrl::CReqBoot>()->address, 0xFFFFFFFFu);
}

}  // namespace
