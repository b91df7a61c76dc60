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
        m_link.tool.SetTap(
            [this](const uint8_t* bytes, size_t size) { m_sent.emplace_back(bytes, bytes + size); });
    }

    void Deliver() { m_link.tool.DeliverAll(); }
    void QueryInfo()
    {
        ASSERT_EQ(m_client.QueryInfo(), 0);
        Deliver();
        ASSERT_EQ(m_client.GetState(), CUIProtocol::Idle);
    }

    test::CLink m_link;
    test::CScriptedUI m_display{&m_link.device};
    CListener m_listener;
    CUIProtocol m_client{&m_link.tool, &m_listener};
    std::vector<Bytes> m_sent;
};

TEST_F(UIProtocolTest, QueryInfoTakesTheElementsAndGuardsTheReply)
{
    EXPECT_EQ(m_client.GetState(), CUIProtocol::Idle);
    EXPECT_EQ(m_client.QueryInfo(), 0);
    EXPECT_EQ(m_client.GetState(), CUIProtocol::WaitInfo);
    EXPECT_TRUE(m_client.IsTimeoutRunning());
    EXPECT_EQ(m_client.GetTimeoutInterval(), 20000);

    Deliver();
    EXPECT_FALSE(m_client.IsTimeoutRunning());
    EXPECT_EQ(m_client.GetState(), CUIProtocol::Idle);
    EXPECT_EQ(m_client.GetElementCount(), 2u);
    EXPECT_EQ(m_listener.calls, (std::vector<std::string>{"info ok 2"}));
}

TEST_F(UIProtocolTest, BeginAndEndHandTheDisplayOverAndBack)
{
    QueryInfo();
    EXPECT_EQ(m_client.Begin(), 0);
    EXPECT_EQ(m_client.GetState(), CUIProtocol::WaitBegin);
    Deliver();
    EXPECT_EQ(m_client.End(), 0);
    EXPECT_EQ(m_client.GetState(), CUIProtocol::WaitEnd);
    EXPECT_TRUE(m_client.IsTimeoutRunning());
    Deliver();
    EXPECT_EQ(m_client.GetState(), CUIProtocol::Idle);
    EXPECT_EQ(m_listener.calls, (std::vector<std::string>{"info ok 2", "begin ok", "end ok"}));
}

TEST_F(UIProtocolTest, TextGoesToElementZeroOnlyWithTwoElements)
{
    m_display.elements = {{0, 1, 0}};
    QueryInfo();
    EXPECT_EQ(m_client.SetText("Erasing..."), 3);
    EXPECT_EQ(m_sent.size(), 1u);  // the query only

    m_display.elements = {{0, 1, 0}, {1, 1, 0}};
    QueryInfo();
    m_sent.clear();
    EXPECT_EQ(m_client.SetText("Erasing..."), 0);
    ASSERT_EQ(m_sent.size(), 1u);
    const Bytes body{0, 0, 0, 0, 0, 0, 0x0A, 'E', 'r', 'a', 's', 'i', 'n', 'g', '.', '.', '.'};
    EXPECT_EQ(test::BodyOf(m_sent[0]), body);
    EXPECT_EQ(m_client.GetState(), CUIProtocol::Idle);
    EXPECT_FALSE(m_client.IsTimeoutRunning());
}

TEST_F(UIProtocolTest, LongTextsAreCutTo33Characters)
{
    QueryInfo();
    const std::string text(40, 'x');
    EXPECT_EQ(m_client.SendText(text.c_str(), 1), 0);
    Deliver();
    ASSERT_EQ(m_display.texts.size(), 1u);
    EXPECT_EQ(m_display.texts[0], std::string(32, 'x'));  // the receiver keeps 32 of the 33 sent
    EXPECT_EQ(test::BodyOf(m_sent.back()).size(), 3u + 4u + 33u);
}

TEST_F(UIProtocolTest, ProgressNeedsAnElementAndFollowsItsSpan)
{
    EXPECT_EQ(m_client.SetProgress(40), 3);
    EXPECT_TRUE(m_sent.empty());

    QueryInfo();  // element 0 has span 2
    m_sent.clear();
    EXPECT_EQ(m_client.SetProgress(40), 0);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(test::BodyOf(m_sent[0]), (Bytes{0x00, 0x01, 0x00, 0x28}));
    EXPECT_EQ(m_client.SendProgress(7, 1), 0);
    EXPECT_EQ(test::BodyOf(m_sent[1]), (Bytes{0x01, 0x00, 0x00, 0x07}));
    // No element 2 was reported: nothing to send it to.
    EXPECT_EQ(m_client.SendProgress(7, 2), 3);
    EXPECT_EQ(m_sent.size(), 2u);
}

TEST_F(UIProtocolTest, NothingIsSentWhileNotIdle)
{
    auto everyOperation = [this] {
        return std::vector<int32_t>{m_client.Begin(),
                                    m_client.End(),
                                    m_client.QueryInfo(),
                                    m_client.SendText("x", 0),
                                    m_client.SendProgress(1, 0),
                                    m_client.SetText("x"),
                                    m_client.SetProgress(1)};
    };
    const std::vector<int32_t> refused(7, 2);

    QueryInfo();
    m_client.Begin();
    EXPECT_EQ(everyOperation(), refused);  // WaitBegin
    Deliver();
    m_client.End();
    EXPECT_EQ(everyOperation(), refused);  // WaitEnd
    Deliver();
    m_client.QueryInfo();
    EXPECT_EQ(everyOperation(), refused);  // WaitInfo
    EXPECT_EQ(m_sent.size(), 4u);

    m_client.Expire();  // the query's time-out
    EXPECT_EQ(m_client.GetState(), CUIProtocol::Failed);
    EXPECT_EQ(everyOperation(), refused);
    EXPECT_EQ(m_sent.size(), 4u);
}

TEST_F(UIProtocolTest, InfoWithMoreThanEightElementsKeepsEight)
{
    m_client.QueryInfo();
    Bytes body{0, 0, 0, 0, 9};
    for (int i = 0; i < 9; ++i)
        body.insert(body.end(), {1, 1, 0});
    m_link.tool.Inject(test::MakeFrame(6, 1, 5, body));
    while (m_link.tool.DeliverOne()) {}
    EXPECT_EQ(m_client.GetElementCount(), 8u);
    EXPECT_EQ(m_listener.calls, (std::vector<std::string>{"info ok 8"}));
}

TEST_F(UIProtocolTest, RefusedRepliesAndFailures)
{
    // A refused query reports no elements and keeps waiting, without a time-out.
    m_display.infoResult = 1;
    m_client.QueryInfo();
    Deliver();
    EXPECT_EQ(m_client.GetState(), CUIProtocol::WaitInfo);
    EXPECT_FALSE(m_client.IsTimeoutRunning());
    EXPECT_EQ(m_listener.calls, (std::vector<std::string>{"info failed 0"}));
}

TEST_F(UIProtocolTest, RefusedBeginLeavesTheDisplayAlone)
{
    QueryInfo();
    m_display.beginResult = 1;
    m_client.Begin();
    Deliver();
    ASSERT_FALSE(m_listener.calls.empty());
    EXPECT_EQ(m_listener.calls.back(), "begin failed");
    EXPECT_EQ(m_client.GetState(), CUIProtocol::Failed);
    EXPECT_EQ(m_client.SetText("x"), 2);
    EXPECT_EQ(m_client.End(), 2);
}

TEST_F(UIProtocolTest, RefusedEndFails)
{
    QueryInfo();
    m_display.endResult = 1;
    m_client.End();
    Deliver();
    ASSERT_FALSE(m_listener.calls.empty());
    EXPECT_EQ(m_listener.calls.back(), "end failed");
    EXPECT_EQ(m_client.GetState(), CUIProtocol::Failed);
    EXPECT_EQ(m_client.Begin(), 2);
}

TEST_F(UIProtocolTest, TimeoutFailsWithoutTellingTheListener)
{
    m_client.QueryInfo();
    ASSERT_TRUE(m_client.IsTimeoutRunning());
    EXPECT_EQ(m_client.GetTimeoutInterval(), 20000);
    m_client.Expire();
    EXPECT_EQ(m_client.GetState(), CUIProtocol::Failed);
    EXPECT_TRUE(m_listener.calls.empty());
}

TEST_F(UIProtocolTest, PortErrorsFailOnlyWhileAReplyIsAwaited)
{
    Tavik::Port::PortError error{19, 0};
    m_link.tool.NotifyError(&error);
    EXPECT_EQ(m_client.GetState(), CUIProtocol::Idle);
    m_client.QueryInfo();
    m_link.tool.NotifyError(&error);
    EXPECT_EQ(m_client.GetState(), CUIProtocol::Failed);
    EXPECT_TRUE(m_listener.calls.empty());
}

TEST_F(UIProtocolTest, ReplyNotAwaitedIsIgnoredButStopsTheTimeout)
{
    QueryInfo();
    m_client.Begin();
    Tavik::Protocol::UI::CAckEnd stray(&m_display);
    stray.result = 0;
    test::SendMessage(stray);
    while (m_link.tool.DeliverOne()) {}
    EXPECT_FALSE(m_client.IsTimeoutRunning());
    EXPECT_EQ(m_client.GetState(), CUIProtocol::WaitBegin);
    EXPECT_EQ(m_listener.calls, (std::vector<std::string>{"info ok 2"}));
}

TEST_F(UIProtocolTest, RegistersAndUnregistersItself)
{
    EXPECT_TRUE(m_link.tool.IsRegistered(&m_client));
    {
        test::CLink other;
        auto* temporary = new CUIProtocol(&other.tool, nullptr);
        EXPECT_TRUE(other.tool.IsRegistered(temporary));
        delete temporary;
        EXPECT_FALSE(other.tool.IsRegistered(temporary));
    }
}

}  // namespace
