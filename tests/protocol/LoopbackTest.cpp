/*
 * Exercises an in-memory port whose two ends pass frames to each other through queues. A send only
 * queues work: the frame on the receiving side and a completion on the sending side. Handlers run
 * later, when DeliverAll or DeliverOne empties the queues, so tests send first, deliver next and
 * then look at what the recording protocols noted. Refused sends return -1; accepted ones return a
 * positive id that OnSent later repeats.
 */
#include "port/PortLoopback.h"
#include "tests/protocol/TestProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Tavik::Port::CPortLoopback;
using Tavik::Port::PortError;
using test::CRecordingProtocol;

// Sends a frame with a body of bodySize zero bytes; returns the port's result.
int32_t SendFrame(CRecordingProtocol& p, int32_t msgId, size_t bodySize = 0)
{
    Bytes buf(64 + bodySize);
    CBitStream s(buf.data(), uint32_t(buf.size() * 8));
    p.WriteHeader(s, msgId, nullptr);
    for (size_t i = 0; i < bodySize; ++i)
        s.Write8(0);
    p.WriteTrailer(s);
    // The buffer dies when this function returns, while the frame is delivered later, so the port
    // must have its own copy by then.
    return p.Send(s);
}

// Two connected, open ports with protocol 2 on both. The protocols are registered before Open, so
// each starts with one "O" in its events.
struct LoopbackPair : ::testing::Test
{
    LoopbackPair()
    {
        tool.Connect(instrument);
        tool.Register(&toolIt);
        instrument.Register(&instrumentIt);
        tool.Open();
        instrument.Open();
    }

    CPortLoopback tool, instrument;
    CRecordingProtocol toolIt{&tool, 2, 1}, instrumentIt{&instrument, 2, 1};
};

TEST_F(LoopbackPair, FrameArrivesWholeAndTheSenderHearsOnSent)
{
    Bytes tapped;
    // Each call overwrites the last, so tapped ends up with the second frame: 18 bytes, no body.
    tool.SetTap([&](const uint8_t* b, size_t n) { tapped.assign(b, b + n); });
    EXPECT_EQ(SendFrame(toolIt, 4, 3), 1);
    EXPECT_EQ(SendFrame(toolIt, 5), 2);
    EXPECT_EQ(tapped.size(), 18u);
    EXPECT_TRUE(instrumentIt.headers.empty()) << "delivery waits for DeliverAll";

    // Two frames and two completions. Delivering from one end also empties the other end's queue.
    EXPECT_EQ(tool.DeliverAll(), 4u);
    ASSERT_EQ(instrumentIt.headers.size(), 2u);
    EXPECT_EQ(instrumentIt.headers[0].msgId, 4);
    EXPECT_EQ(instrumentIt.headers[0].version, 1);
    EXPECT_EQ(instrumentIt.headers[0].bodyLength, 3);
    EXPECT_EQ(instrumentIt.headers[1].msgId, 5);
    EXPECT_EQ(toolIt.sent, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(tool.GetReportedErrors().empty());
}

TEST_F(LoopbackPair, FramesLargerThanTheLargestFrameAreRefusedNotCut)
{
    tool.SetMaxFrameSize(100);
    int tapped = 0;
    tool.SetTap([&](const uint8_t*, size_t) { ++tapped; });
    // 16 header bytes, 83 body bytes and 2 CRC bytes are one over the limit of 100.
    EXPECT_EQ(SendFrame(toolIt, 4, 83), -1);  // 101 bytes
    EXPECT_EQ(tapped, 0);
    EXPECT_GT(SendFrame(toolIt, 4, 82), 0);  // exactly 100
    tool.DeliverAll();
    ASSERT_EQ(instrumentIt.headers.size(), 1u);
    EXPECT_EQ(instrumentIt.headers[0].bodyLength, 82);
}

TEST_F(LoopbackPair, FrameThatOverflowedItsBufferIsRefused)
{
    // The frame needs 16 + 4 + 2 = 22 bytes and has 20. The stream keeps counting past the end,
    // which is how Send can tell.
    Bytes buf(20);
    CBitStream s(buf.data(), uint32_t(buf.size() * 8));
    toolIt.WriteHeader(s, 4, nullptr);
    s.Write32(0x01020304);
    toolIt.WriteTrailer(s);
    EXPECT_TRUE(s.Overrun());
    EXPECT_EQ(toolIt.Send(s), -1);
    EXPECT_EQ(tool.DeliverAll(), 0u);
}

TEST_F(LoopbackPair, ClosedSidesRefuseAndCloseDropsBlocksInFlight)
{
    // This frame is still queued when the instrument closes, and it must not turn up later.
    SendFrame(toolIt, 1);
    instrument.Close();
    EXPECT_EQ(instrument.Pending(), 0u);
    EXPECT_EQ(instrumentIt.events, "OC");
    // A send fails both towards a closed peer and from a closed port.
    EXPECT_EQ(SendFrame(toolIt, 1), -1);
    EXPECT_EQ(SendFrame(instrumentIt, 1), -1);
    tool.DeliverAll();
    EXPECT_TRUE(instrumentIt.headers.empty());

    CRecordingProtocol late(&tool, 7);
    tool.Register(&late);
    EXPECT_EQ(late.events, "O") << "registering on an open port opens at once";
    CRecordingProtocol early(&instrument, 7);
    instrument.Register(&early);
    EXPECT_EQ(early.events, "");
    instrument.Open();
    EXPECT_EQ(early.events, "O");
}

TEST_F(LoopbackPair, OnSentSkipsAProtocolThatUnregistered)
{
    SendFrame(toolIt, 1);
    // The completion is already queued here. It must be matched against the registered protocols
    // on delivery, since the sender may be gone by then.
    tool.Unregister(&toolIt);
    tool.DeliverAll();
    EXPECT_TRUE(toolIt.sent.empty());
}

TEST_F(LoopbackPair, BadBlocksAreReportedToEveryProtocolWithTheirText)
{
    std::vector<std::string> texts;
    instrument.SetErrorListener([&](const CPortLoopback::ReportedError& e) { texts.push_back(e.text); });
    // The first block agrees with its length of 5 but is too short for a frame. The second has 18
    // bytes while its length field says 0.
    instrument.Inject(Bytes{0, 0, 0, 5, 1});
    instrument.Inject(Bytes(18, 0));
    instrument.DeliverAll();
    EXPECT_EQ(texts, (std::vector<std::string>{"Buffer size error", "Buffer size error"}));
    ASSERT_EQ(instrumentIt.errors.size(), 2u);
    EXPECT_EQ(instrumentIt.errors[0].code, 3);
    EXPECT_EQ(instrumentIt.errors[0].detail, 0);
    EXPECT_EQ(instrument.GetReportedErrors().size(), 2u);
}

TEST_F(LoopbackPair, FailingSendsAreReportedAndReturnMinusOne)
{
    // The chosen error reaches the protocol during the send itself, with no delivery step, and
    // lasts until StopFailingSends.
    tool.FailSends(PortError{20, 31});
    EXPECT_EQ(SendFrame(toolIt, 4), -1);
    ASSERT_EQ(toolIt.errors.size(), 1u);
    EXPECT_EQ(toolIt.errors[0].code, 20);
    EXPECT_EQ(tool.GetReportedErrors().at(0).text, "Loopback error 20");
    tool.StopFailingSends();
    EXPECT_GT(SendFrame(toolIt, 4), 0);
}

TEST_F(LoopbackPair, SchedulerHookIsCalledOncePerQueuedItem)
{
    int toolCalls = 0, instrumentCalls = 0;
    tool.SetScheduler([&] { ++toolCalls; });
    instrument.SetScheduler([&] { ++instrumentCalls; });
    SendFrame(toolIt, 4);
    EXPECT_EQ(instrumentCalls, 1);  // the frame
    EXPECT_EQ(toolCalls, 1);        // its completion
    EXPECT_TRUE(instrument.DeliverOne());
    // DeliverOne looks only at its own port's queue: the tool's completion is still waiting, yet
    // this returns false.
    EXPECT_FALSE(instrument.DeliverOne());
    EXPECT_EQ(instrumentIt.headers.size(), 1u);
}

// Each side answers every frame at once: a long conversation runs flat, never nested.
class CPingPong : public CRecordingProtocol
{
public:
    using CRecordingProtocol::CRecordingProtocol;
    void OnMessage(CBitStream&, Tavik::Port::MsgHeader*) override
    {
        // If a send delivered at once, the peer's answer would re-enter this method before the
        // decrement and maxDepth would pass 1.
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        ++received;
        // The side that reaches its last round does not answer, which ends the exchange.
        if (received < rounds)
            SendFrame(*this, 4, 100);
        --depth;
    }
    int depth = 0, maxDepth = 0, received = 0, rounds = 5000;
};

TEST(Loopback, LongConversationDoesNotRecurse)
{
    CPortLoopback a, b;
    a.Connect(b);
    CPingPong pa(&a, 2), pb(&b, 2);
    a.Register(&pa);
    b.Register(&pb);
    a.Open();
    b.Open();
    SendFrame(pa, 4, 100);
    a.DeliverAll();
    // pb receives first, so it gets to 5000 while pa has 4999, 9999 in all. This also shows that
    // one Connect links both directions.
    EXPECT_EQ(pa.received + pb.received, 2 * pa.rounds - 1);
    EXPECT_EQ(pa.maxDepth, 1);
    EXPECT_EQ(pb.maxDepth, 1);
}

TEST(Loopback, SendingWithoutPeerFails)
{
    CPortLoopback lone;
    CRecordingProtocol p(&lone, 2);
    lone.Open();
    EXPECT_EQ(SendFrame(p, 0), -1);
    CPortLoopback* gone = new CPortLoopback;
    lone.Connect(*gone);
    // A port being destroyed must clear the link its peer holds, or GetPeer would return a
    // dangling pointer.
    delete gone;
    EXPECT_EQ(lone.GetPeer(), nullptr);
}

}  // namespace
