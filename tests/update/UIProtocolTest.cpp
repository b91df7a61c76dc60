// The UI client against a scripted display on the far side of a loopback link.
#include "tests/update/ScriptedInstrument.h"
#include "update/UIProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Ondel::Protocol::UI::CUIProtocol;
using test::Bytes;

class CListener : public Ondel::Protocol::UI::IUIFinish
{
public:
    // Outcomes are kept as short strings in one list, so a test can compare which callbacks came,
    // in what order and with what result in a single check.
    void AfterUIBegin(bool failed) override
    {
        calls.push_back(std::string("begin ") + (failed ? "failed" : "ok"));
    }
    void OnEndAcked(bool failed) override
    {
        calls.push_back(std::string("end ") + (failed ? "failed" : "ok"));
    }
    // The element data is not kept. Tests see its effect in what the client later sends.
    void OnInfoRecevied(bool failed, int32_t count, const Tavik::Protocol::UI::UIElementInfo*) override
    {
        calls.push_back(std::string("info ") + (failed ? "failed " : "ok ") + std::to_string(count));
    }
    std::vector<std::string> calls;
};

class UIProtocolTest : public testing::Test
{
protected:
    UIProtocolTest()
    {
        // The tap copies each frame when the tool sends it, before any delivery, so tests can look
        // at sent without calling Deliver().
        link.tool.SetTap(
            [this](const uint8_t* bytes, size_t size) { sent.emplace_back(bytes, bytes + size); });
    }

    void Deliver() { link.tool.DeliverAll(); }
    // Brings the client to Idle with the display's elements known, which text and progress need.
    // It leaves one frame in sent and one "info" entry in the listener, and the tests count these.
    void QueryInfo()
    {
        ASSERT_EQ(client.QueryInfo(), 0);
        Deliver();
        ASSERT_EQ(client.GetState(), CUIProtocol::Idle);
    }

    // Declared first and so destroyed last: the display and the client hold pointers to its ports,
    // and the display unregisters from its port when it goes.
    test::CLink link;
    test::CScriptedUI display{&link.device};
    CListener listener;
    CUIProtocol client{&link.tool, &listener};
    std::vector<Bytes> sent;
};

TEST_F(UIProtocolTest, QueryInfoTakesTheElementsAndGuardsTheReply)
{
    EXPECT_EQ(client.GetState(), CUIProtocol::Idle);
    EXPECT_EQ(client.QueryInfo(), 0);
    // The loopback holds the query until Deliver(), so the waiting state and its running time-out
    // can be seen here.
    EXPECT_EQ(client.GetState(), CUIProtocol::WaitInfo);
    EXPECT_TRUE(client.IsTimeoutRunning());
    EXPECT_EQ(client.GetTimeoutInterval(), 20000);

    Deliver();
    EXPECT_FALSE(client.IsTimeoutRunning());
    EXPECT_EQ(client.GetState(), CUIProtocol::Idle);
    // The two elements are the scripted display's default list.
    EXPECT_EQ(client.GetElementCount(), 2u);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"info ok 2"}));
}

TEST_F(UIProtocolTest, BeginAndEndHandTheDisplayOverAndBack)
{
    QueryInfo();
    EXPECT_EQ(client.Begin(), 0);
    EXPECT_EQ(client.GetState(), CUIProtocol::WaitBegin);
    Deliver();
    EXPECT_EQ(client.End(), 0);
    EXPECT_EQ(client.GetState(), CUIProtocol::WaitEnd);
    EXPECT_TRUE(client.IsTimeoutRunning());
    Deliver();
    EXPECT_EQ(client.GetState(), CUIProtocol::Idle);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"info ok 2", "begin ok", "end ok"}));
}

TEST_F(UIProtocolTest, TextGoesToElementZeroOnlyWithTwoElements)
{
    display.elements = {{0, 1, 0}};
    QueryInfo();
    // The operations return 0 when the message was sent, 2 when the state forbids it and 3 when no
    // suitable element is known.
    EXPECT_EQ(client.SetText("Erasing..."), 3);
    EXPECT_EQ(sent.size(), 1u);  // the query only

    display.elements = {{0, 1, 0}, {1, 1, 0}};
    // The second query replaces the element list of the first, so the same call now succeeds.
    QueryInfo();
    sent.clear();
    EXPECT_EQ(client.SetText("Erasing..."), 0);
    ASSERT_EQ(sent.size(), 1u);
    // Three bytes of fields, a four-byte length and then the text: "Erasing..." has 10 characters,
    // hence 0x0A.
    const Bytes body{0, 0, 0, 0, 0, 0, 0x0A, 'E', 'r', 'a', 's', 'i', 'n', 'g', '.', '.', '.'};
    EXPECT_EQ(test::BodyOf(sent[0]), body);
    EXPECT_EQ(client.GetState(), CUIProtocol::Idle);
    // A text is not acknowledged, so the client stays Idle and starts no time-out.
    EXPECT_FALSE(client.IsTimeoutRunning());
}

TEST_F(UIProtocolTest, LongTextsAreCutTo33Characters)
{
    QueryInfo();
    const std::string text(40, 'x');
    EXPECT_EQ(client.SendText(text.c_str(), 1), 0);
    Deliver();
    ASSERT_EQ(display.texts.size(), 1u);
    EXPECT_EQ(display.texts[0], std::string(32, 'x'));  // the receiver keeps 32 of the 33 sent
    // Fields, length and text make 3 + 4 + 33 = 40 bytes. That this equals the length of the uncut
    // text is chance.
    EXPECT_EQ(test::BodyOf(sent.back()).size(), 3u + 4u + 33u);
}

TEST_F(UIProtocolTest, ProgressNeedsAnElementAndFollowsItsSpan)
{
    EXPECT_EQ(client.SetProgress(40), 3);
    EXPECT_TRUE(sent.empty());

    QueryInfo();  // element 0 has span 2
    sent.clear();
    EXPECT_EQ(client.SetProgress(40), 0);
    ASSERT_EQ(sent.size(), 1u);
    // 40 is 0x28 in the last byte. The second byte is 1 for element 0 with its span of 2, and 0
    // below for element 1 with its span of 1.
    EXPECT_EQ(test::BodyOf(sent[0]), (Bytes{0x00, 0x01, 0x00, 0x28}));
    EXPECT_EQ(client.SendProgress(7, 1), 0);
    EXPECT_EQ(test::BodyOf(sent[1]), (Bytes{0x01, 0x00, 0x00, 0x07}));
    // No element 2 was reported: nothing to send it to.
    EXPECT_EQ(client.SendProgress(7, 2), 3);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(UIProtocolTest, NothingIsSentWhileNotIdle)
{
    // The braces run the calls from left to right. If one of them were accepted, its 0 would show
    // in the list and its frame in the count of sent.
    auto everyOperation = [this] {
        return std::vector<int32_t>{client.Begin(),
                                    client.End(),
                                    client.QueryInfo(),
                                    client.SendText("x", 0),
                                    client.SendProgress(1, 0),
                                    client.SetText("x"),
                                    client.SetProgress(1)};
    };
    const std::vector<int32_t> refused(7, 2);

    QueryInfo();
    client.Begin();
    EXPECT_EQ(everyOperation(), refused);  // WaitBegin
    Deliver();
    client.End();
    EXPECT_EQ(everyOperation(), refused);  // WaitEnd
    Deliver();
    client.QueryInfo();
    EXPECT_EQ(everyOperation(), refused);  // WaitInfo
    // The four are the two queries, one Begin and one End; the 21 refused calls added nothing.
    EXPECT_EQ(sent.size(), 4u);

    // Expire() stands in for the 20 seconds the timer would take.
    client.Expire();  // the query's time-out
    EXPECT_EQ(client.GetState(), CUIProtocol::Failed);
    EXPECT_EQ(everyOperation(), refused);
    EXPECT_EQ(sent.size(), 4u);
}

TEST_F(UIProtocolTest, InfoWithMoreThanEightElementsKeepsEight)
{
    client.QueryInfo();
    // Four bytes of result, the count 9, then three bytes per element. The frame is built by hand
    // because the scripted display stops filling at the size of the message's array.
    Bytes body{0, 0, 0, 0, 9};
    for (int i = 0; i < 9; ++i)
        body.insert(body.end(), {1, 1, 0});
    link.tool.Inject(test::MakeFrame(6, 1, 5, body));
    // Just the tool's incoming frames are delivered. DeliverAll() would also hand the query to the
    // display, whose own answer would then follow.
    while (link.tool.DeliverOne()) {}
    EXPECT_EQ(client.GetElementCount(), 8u);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"info ok 8"}));
}

TEST_F(UIProtocolTest, RefusedRepliesAndFailures)
{
    // A refused query reports no elements and keeps waiting, without a time-out.
    display.infoResult = 1;
    client.QueryInfo();
    Deliver();
    // Unlike a refused Begin or End, a refused query does not lead to Failed.
    EXPECT_EQ(client.GetState(), CUIProtocol::WaitInfo);
    EXPECT_FALSE(client.IsTimeoutRunning());
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"info failed 0"}));
}

TEST_F(UIProtocolTest, RefusedBeginLeavesTheDisplayAlone)
{
    QueryInfo();
    display.beginResult = 1;
    client.Begin();
    Deliver();
    ASSERT_FALSE(listener.calls.empty());
    // The entry before it is the "info ok 2" from QueryInfo().
    EXPECT_EQ(listener.calls.back(), "begin failed");
    EXPECT_EQ(client.GetState(), CUIProtocol::Failed);
    EXPECT_EQ(client.SetText("x"), 2);
    EXPECT_EQ(client.End(), 2);
}

TEST_F(UIProtocolTest, RefusedEndFails)
{
    QueryInfo();
    display.endResult = 1;
    // End is accepted straight from Idle; no Begin has to come first.
    client.End();
    Deliver();
    ASSERT_FALSE(listener.calls.empty());
    EXPECT_EQ(listener.calls.back(), "end failed");
    EXPECT_EQ(client.GetState(), CUIProtocol::Failed);
    EXPECT_EQ(client.Begin(), 2);
}

TEST_F(UIProtocolTest, TimeoutFailsWithoutTellingTheListener)
{
    client.QueryInfo();
    ASSERT_TRUE(client.IsTimeoutRunning());
    EXPECT_EQ(client.GetTimeoutInterval(), 20000);
    client.Expire();
    EXPECT_EQ(client.GetState(), CUIProtocol::Failed);
    // The listener hears of replies, not of time-outs, so its owner has to look at the state.
    EXPECT_TRUE(listener.calls.empty());
}

TEST_F(UIProtocolTest, PortErrorsFailOnlyWhileAReplyIsAwaited)
{
    Tavik::Port::PortError error{19, 0};
    // The same error is raised twice: in Idle it changes nothing, while a reply is awaited it
    // fails the client.
    link.tool.NotifyError(&error);
    EXPECT_EQ(client.GetState(), CUIProtocol::Idle);
    client.QueryInfo();
    link.tool.NotifyError(&error);
    EXPECT_EQ(client.GetState(), CUIProtocol::Failed);
    EXPECT_TRUE(listener.calls.empty());
}

TEST_F(UIProtocolTest, ReplyNotAwaitedIsIgnoredButStopsTheTimeout)
{
    QueryInfo();
    client.Begin();
    Tavik::Protocol::UI::CAckEnd stray(&display);
    stray.result = 0;
    test::SendMessage(stray);
    // Pumping the tool's end alone leaves the Begin request undelivered, so the display's real
    // answer cannot mix with the stray one.
    while (link.tool.DeliverOne()) {}
    EXPECT_FALSE(client.IsTimeoutRunning());
    EXPECT_EQ(client.GetState(), CUIProtocol::WaitBegin);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"info ok 2"}));
}

TEST_F(UIProtocolTest, RegistersAndUnregistersItself)
{
    EXPECT_TRUE(link.tool.IsRegistered(&client));
    {
        test::CLink other;
        // A link of its own lets the client be deleted while the port is still there to be asked.
        // The null listener is not called, as no reply is delivered.
        auto* temporary = new CUIProtocol(&other.tool, nullptr);
        EXPECT_TRUE(other.tool.IsRegistered(temporary));
        delete temporary;
        EXPECT_FALSE(other.tool.IsRegistered(temporary));
    }
}

}  // namespace
