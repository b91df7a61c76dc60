// Every message the dispatchers declare, written by one loopback side, is read and handled by the other,
// field for field, with values made from its field list: the largest each field carries, a mixed pattern and
// zeros, in both forms (the 7-bit-safe one over a port that asks for it).
#include "port/PortLoopback.h"
#include "tests/protocol/Recorders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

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

namespace port = Tavik::Port;

enum class Sample { Largest, Mixed, Zeros };

// Gives every declared field of a message a value of the sample that survives the form it travels in.
class CFiller
{
public:
    CFiller(Sample sample, bool sevenBit) : m_sample(sample), m_sevenBit(sevenBit)
    {
        for (size_t i = 0; i < m_bytes.size(); ++i)
            m_bytes[i] = uint8_t(i * 7);
    }

    template <class Object, unsigned Bits, port::Form F, int32_t Since, class C, class T>
    void Fill(Object& o, const port::IntField<Bits, F, Since, C, T>& f)
    {
        uint32_t v = m_sample == Sample::Largest ? 0xFFFFFFFF : m_sample == Sample::Mixed ? NextPattern() : 0;
        if (Bits < 32)
            v &= (1u << Bits) - 1;
        if (F == port::Form::Low7 || (F == port::Form::SevenBit && m_sevenBit && Bits == 8))
            v &= 0x7F;
        o.*f.member = T(v);
    }

    template <class Object, class C, class Count>
    void Fill(Object& o, const port::RunField<C, Count>& f)
    {
        const uint32_t length = m_sample == Sample::Largest ? 1000 : m_sample == Sample::Mixed ? 2 : 0;
        o.*f.count = Count(length);
        o.*f.data = m_bytes.data();
    }

    template <class Object, class C, size_t N>
    void Fill(Object& o, const port::TextField<C, N>& f)
    {
        const std::string text = m_sample == Sample::Largest ? std::string(N - 1, 'W')
                                 : m_sample == Sample::Mixed ? "Sending update..."
                                                             : "";
        std::memcpy(o.*f.text, text.c_str(), text.size() + 1);
    }

    // Lists full, or (mixed) 2, 0 and full by turns, or empty.
    template <class Object, port::Overflow O, class Count, class C, class E, size_t N, class Elements>
    void Fill(Object& o, const port::ListField<O, Count, C, E, N, Elements>& f)
    {
        const size_t mixed[] = {2, 0, N};
        const size_t count = m_sample == Sample::Largest ? N
                             : m_sample == Sample::Mixed ? mixed[m_lists++ % 3]
                                                         : 0;
        o.*f.count.member = std::remove_reference_t<decltype(o.*f.count.member)>(count);
        for (size_t i = 0; i < count; ++i)
            FillAll((o.*f.items)[i], f.elements);
    }

    template <class Object, class C, class E, size_t N, class Elements>
    void Fill(Object& o, const port::EachField<C, E, N, Elements>& f)
    {
        for (E& item : o.*f.items)
            FillAll(item, f.elements);
    }

    // Every slot, or (mixed) the first, the last and one between, or none.
    template <class Object, class C, size_t N>
    void Fill(Object& o, const port::SlotPairsField<C, N>& f)
    {
        for (size_t slot = 0; slot < N; ++slot) {
            const bool mixed = slot == 0 || slot == N / 2 || slot == N - 1;
            (o.*f.flags)[slot] = m_sample == Sample::Largest || (m_sample == Sample::Mixed && mixed);
            (o.*f.values)[slot] = m_sample == Sample::Largest ? 0xFF : int32_t(NextPattern() & 0xFF);
        }
    }

    template <class Object, class... Fields>
    void FillAll(Object& o, const std::tuple<Fields...>& fields)
    {
        std::apply([&](const auto&... f) { (Fill(o, f), ...); }, fields);
    }

private:
    // 0x89ABCDEF turned by a byte for each field: every width gets its top bit set now and then.
    uint32_t NextPattern()
    {
        const unsigned turn = 8 * (m_fields++ % 4);
        return turn == 0 ? 0x89ABCDEF : (0x89ABCDEFu << turn) | (0x89ABCDEFu >> (32 - turn));
    }

    Sample m_sample;
    bool m_sevenBit;
    unsigned m_fields = 0;
    unsigned m_lists = 0;
    std::array<uint8_t, 1000> m_bytes{};
};

// The values of a message's declared fields in wire order, as the reader sees them: fields of a later
// protocol version only where the protocol object has it, list items up to the count, a byte run's count
// (its bytes are compared through the recorder's copy).
class CValues
{
public:
    explicit CValues(int32_t version) : m_version(version) {}

    template <class Object, unsigned Bits, port::Form F, int32_t Since, class C, class T>
    void Add(const Object& o, const port::IntField<Bits, F, Since, C, T>& f)
    {
        if (m_version >= Since)
            values.push_back(uint64_t(o.*f.member));
    }

    template <class Object, class C, class Count>
    void Add(const Object& o, const port::RunField<C, Count>& f)
    {
        values.push_back(uint64_t(o.*f.count));
    }

    template <class Object, class C, size_t N>
    void Add(const Object& o, const port::TextField<C, N>& f)
    {
        for (const char* c = o.*f.text; *c != '\0'; ++c)
            values.push_back(uint8_t(*c));
        values.push_back(0);
    }

    template <class Object, port::Overflow O, class Count, class C, class E, size_t N, class Elements>
    void Add(const Object& o, const port::ListField<O, Count, C, E, N, Elements>& f)
    {
        Add(o, f.count);
        for (size_t i = 0; i < std::min<size_t>(o.*f.count.member, N); ++i)
            AddAll((o.*f.items)[i], f.elements);
    }

    template <class Object, class C, class E, size_t N, class Elements>
    void Add(const Object& o, const port::EachField<C, E, N, Elements>& f)
    {
        for (const E& item : o.*f.items)
            AddAll(item, f.elements);
    }

    template <class Object, class C, size_t N>
    void Add(const Object& o, const port::SlotPairsField<C, N>& f)
    {
        for (size_t slot = 0; slot < N; ++slot)
            if ((o.*f.flags)[slot])
                values.insert(values.end(), {slot, uint64_t((o.*f.values)[slot])});
    }

    template <class Object, class... Fields>
    void AddAll(const Object& o, const std::tuple<Fields...>& fields)
    {
        std::apply([&](const auto&... f) { (Add(o, f), ...); }, fields);
    }

    std::vector<uint64_t> values;

private:
    int32_t m_version;
};

template <class M>
std::vector<uint64_t> Fields(const M& m)
{
    CValues values(m.GetProtocol()->GetVersion());
    values.AddAll(m, M::Fields());
    return values.values;
}

// The bytes of the message's byte run, or none.
template <class M>
std::optional<Bytes> RunOf(const M& m)
{
    std::optional<Bytes> run;
    const auto take = [&](const auto& f) {
        if constexpr (requires { f.data; })
            run = Bytes(m.*f.data, m.*f.data + m.*f.count);
    };
    std::apply([&](const auto&... f) { (take(f), ...); }, M::Fields());
    return run;
}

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
    // the other side handled exactly it, with the same fields and byte run.
    template <class M, class Recorder>
    void Check(M& sent, Recorder& receiver)
    {
        const std::string handler = std::string("On") + M::kName;
        Bytes buf(8192);
        CBitStream s(buf.data(), uint32_t(buf.size() * 8));
        const uint32_t length = sent.Write(s);
        ASSERT_GT(sent.GetProtocol()->Send(s), 0) << handler;
        receiver.log.calls.clear();
        receiver.log.runs.clear();
        tool.DeliverAll();
        ASSERT_EQ(receiver.log.calls, std::vector<std::string>{handler});
        const M* got = receiver.log.template Last<M>();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(Fields(*got), Fields(sent)) << handler;
        if (const std::optional<Bytes> run = RunOf(sent)) {
            ASSERT_EQ(receiver.log.runs.size(), 1u) << handler;
            EXPECT_EQ(receiver.log.runs.back(), *run) << handler;
        }
        EXPECT_EQ(length, s.GetPos() / 8);
        EXPECT_TRUE(tool.GetReportedErrors().empty());
        EXPECT_TRUE(instrument.GetReportedErrors().empty());
    }

    // Every message in the dispatcher's table, sent from sender to receiver with values of the sample.
    template <class Dispatcher, class Recorder>
    void CheckEvery(Recorder& sender, Recorder& receiver, Sample sample, bool sevenBit)
    {
        const auto one = [&](const auto& slot) {
            using M = typename std::decay_t<decltype(slot)>::Message;
            SCOPED_TRACE(std::string(M::kName) + " with sample " + std::to_string(int(sample)));
            M sent(&sender);
            CFiller filler(sample, sevenBit);  // holds the bytes the run points at
            filler.FillAll(sent, M::Fields());
            Check(sent, receiver);
        };
        std::apply([&](const auto&... slot) { (one(slot), ...); }, Dispatcher::Slots());
    }

    void CheckAll(bool sevenBit)
    {
        for (const Sample sample : {Sample::Largest, Sample::Mixed, Sample::Zeros}) {
            CheckEvery<ctrl::CCtrlBase>(toolCtrl, instCtrl, sample, sevenBit);
            CheckEvery<it::CITBase>(toolIt, instIt, sample, sevenBit);
            CheckEvery<ui::CUIBase>(toolUi, instUi, sample, sevenBit);
        }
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

TEST_F(RoundTrip, EveryDeclaredMessage)
{
    CheckAll(false);
}

TEST_F(SevenBitRoundTrip, EveryDeclaredMessage)
{
    CheckAll(true);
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
