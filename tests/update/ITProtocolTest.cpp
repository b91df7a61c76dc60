// The image-transfer client against a scripted instrument on the far side of a loopback link: the course of
// a transfer, the windows's and the display's values, refusals, unexpected replies, time-outs, port errors.
#include "tests/update/RecordingProgress.h"
#include "tests/update/ScriptedInstrument.h"
#include "update/ITProtocol.h"
#include "update/Sum16.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using test::Bytes;
namespace it = Tavik::Protocol::IT;

class CFinish : public IITFinish
{
public:
    void ITProtocolFinished(bool success) override { calls.push_back(success); }
    std::vector<bool> calls;
};

std::vector<std::string>* g_pauses = nullptr;

void RecordPause(unsigned ms)
{
    if (g_pauses)
        g_pauses->push_back("Pause " + std::to_string(ms));
}

Bytes MakeImage(size_t size)
{
    Bytes image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = uint8_t(i * 7 + (i >> 8));
    return image;
}

// One client on a link with a scripted instrument; the pause is recorded among the window's calls.
class Transfer
{
public:
    explicit Transfer(bool useUi, int32_t maxFrame = 4096, uint32_t bufferSize = 0)
        : link(maxFrame), buffer(bufferSize ? bufferSize : uint32_t(maxFrame))
    {
        client = std::make_unique<CITProtocol>(&link.tool, &finish, &progress, buffer.data(),
                                               uint32_t(buffer.size()), useUi);
        link.tool.Register(client.get());
        client->SetPause(&RecordPause);
        g_pauses = &progress.calls;
    }
    ~Transfer() { g_pauses = nullptr; }

    void Run(const Bytes& data)
    {
        image = data;
        client->Start(image.data(), uint32_t(image.size()));
        link.tool.DeliverAll();
    }

    // The window's calls of one kind ("ShowProgress", "ShowMessage", "Pause").
    std::vector<std::string> Calls(const std::string& kind) const
    {
        std::vector<std::string> out;
        for (const std::string& call : progress.calls)
            if (call.rfind(kind + " ", 0) == 0)
                out.push_back(call.substr(kind.size() + 1));
        return out;
    }
    std::vector<std::string> Messages() const { return Calls("ShowMessage"); }

    test::CLink link;
    test::CScriptedIT instrument{&link.device};
    std::optional<test::CScriptedUI> display;
    test::RecordingProgress progress;
    CFinish finish;
    Bytes buffer;
    std::unique_ptr<CITProtocol> client;
    Bytes image;
};

std::vector<std::string> Numbers(const std::vector<int>& values)
{
    std::vector<std::string> out;
    for (int v : values)
        out.push_back(std::to_string(v));
    return out;
}

// What the window's gauge shows for a 10,000-byte image in erase blocks of 1000 and data blocks of 4074:
// erasing from 0 in tenths to 100, then sending from 0 (40.74 %, 81.48 % truncated) to 100.
const std::vector<int> kGauge = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0, 40, 81, 100};
// The same on the instrument's display, one bar for both phases: erasing over its first 30 parts (the
// gauge's 10, 20, ... 90 give 3, 6, ... 27), sending over the other 70 (0, 40, 81, 100 give 30, 58, 86, 100).
const std::vector<uint32_t> kDisplayBar = {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 58, 86, 100};

TEST(ITProtocol, TransfersTheImageWithoutDisplay)
{
    Transfer t(false);
    t.instrument.info.entries[0].blockSize = 1000;
    t.Run(MakeImage(10000));

    EXPECT_EQ(t.finish.calls, std::vector<bool>{true});
    EXPECT_EQ(t.client->GetState(), CITProtocol::Finished);
    EXPECT_EQ(t.instrument.Received(), t.image);
    const auto* end = t.instrument.log.Last<it::CReqXfrEnd>();
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->checksum, Sum16(t.image.data(), uint32_t(t.image.size()), 0));
    const auto* begin = t.instrument.log.Last<it::CReqXfrBegin>();
    ASSERT_NE(begin, nullptr);
    EXPECT_EQ(begin->address, 0x10000000u);
    EXPECT_EQ(begin->length, 10000u);
    EXPECT_EQ(begin->memory, 0);

    EXPECT_EQ(t.client->GetDataBlockSize(), 4096u - 22u);
    EXPECT_EQ(t.Calls("ShowProgress"), Numbers(kGauge));
    EXPECT_EQ(t.Messages(), (std::vector<std::string>{"Freeing space for update...", "Sending update..."}));
    // The pause comes between the last erase and the begin of the transfer.
    const auto& calls = t.progress.calls;
    const auto pause = std::find(calls.begin(), calls.end(), "Pause 50");
    ASSERT_NE(pause, calls.end());
    EXPECT_EQ(*(pause - 1), "ShowProgress 100");
    EXPECT_EQ(*(pause + 1), "ShowMessage Sending update...");
    EXPECT_EQ(t.Calls("Pause").size(), 1u);
    EXPECT_FALSE(t.client->IsTimeoutRunning());
}

TEST(ITProtocol, DisplayFollowsWithTextsAndProgress)
{
    struct Case
    {
        std::vector<Tavik::Protocol::UI::UIElementInfo> elements;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {{{0, 2, 0}, {1, 1, 0}}, {"Erasing...", "Receiving..."}},
        {{{1, 1, 0}, {2, 1, 0}}, {}},  // no element of kind 0: no texts
        {{{0, 1, 0}}, {}},             // one element: too few for texts
    };
    for (const Case& c : cases) {
        Transfer t(true);
        t.display.emplace(&t.link.device);
        t.display->elements = c.elements;
        t.instrument.info.entries[0].blockSize = 1000;
        t.Run(MakeImage(10000));

        EXPECT_EQ(t.finish.calls, std::vector<bool>{true});
        EXPECT_EQ(t.instrument.Received(), t.image);
        EXPECT_EQ(t.display->texts, c.texts);
        EXPECT_EQ(t.display->progress, kDisplayBar);
        EXPECT_EQ(t.display->option1.front(), c.elements[0].span > 1 ? 1u : 0u);
        EXPECT_EQ(t.display->log.calls.front(), "OnQryInfo");
        EXPECT_EQ(t.display->log.calls[1], "OnReqBegin");
        EXPECT_EQ(t.display->log.calls.back(), "OnReqEnd");
        EXPECT_EQ(t.Calls("ShowProgress"), Numbers(kGauge));
    }
}

TEST(ITProtocol, BlockAndEraseBoundaries)
{
    // An image of whole data blocks ends without an empty data message.
    {
        Transfer t(false, 1022);
        t.Run(MakeImage(3 * 1000));
        EXPECT_EQ(t.instrument.log.runs.size(), 3u);
        EXPECT_EQ(t.instrument.log.calls.back(), "OnReqXfrEnd");
        EXPECT_EQ(t.finish.calls, std::vector<bool>{true});
    }
    // One byte beyond whole erase blocks needs one more block.
    {
        Transfer t(false);
        t.instrument.info.entries[0].blockSize = 4096;
        t.Run(MakeImage(3 * 4096 + 1));
        const auto& calls = t.instrument.log.calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnReqErase"), 4);
        EXPECT_EQ(t.instrument.log.Last<it::CReqErase>()->block, 3u);
        EXPECT_EQ(t.finish.calls, std::vector<bool>{true});
    }
}

TEST(ITProtocol, BlockSizeIsBoundByFrameAndTransferBuffer)
{
    EXPECT_EQ(Transfer(false, 30).client->GetDataBlockSize(), 8u);
    EXPECT_EQ(Transfer(false, 49152).client->GetDataBlockSize(), 49152u - 22u);
    // A larger buffer or port does not make frames larger than the USB layer's transfer buffer.
    EXPECT_EQ(Transfer(false, 200000).client->GetDataBlockSize(), 49152u - 22u);
    // A buffer larger than the port's frames does not either.
    EXPECT_EQ(Transfer(false, 1024, 8192).client->GetDataBlockSize(), 1024u - 22u);

    // The smallest frames that carry every request still move the image.
    Transfer tiny(false, 30);
    tiny.link.device.SetMaxFrameSize(4096);  // the instrument's replies are larger
    tiny.Run(MakeImage(50));
    EXPECT_EQ(tiny.instrument.Received(), tiny.image);
    EXPECT_EQ(tiny.finish.calls, std::vector<bool>{true});
}

TEST(ITProtocol, FramesTooSmallForDataStopAtOnce)
{
    for (int32_t frame : {0, 18, 22, 23, 29}) {
        Transfer t(true, frame);
        t.display.emplace(&t.link.device);
        t.Run(MakeImage(100));
        EXPECT_EQ(t.client->GetState(), CITProtocol::Broken);
        EXPECT_EQ(t.Messages(), std::vector<std::string>{
                                    "ERROR: The connection's frames are too small to carry the update."});
        EXPECT_TRUE(t.instrument.log.calls.empty());
        EXPECT_TRUE(t.display->log.calls.empty());
        EXPECT_EQ(t.finish.calls, std::vector<bool>{false});
    }
}

TEST(ITProtocol, InfoThatCannotBeUsedStopsTheTransfer)
{
    {
        Transfer t(false);
        t.instrument.info.count = 0;
        t.Run(MakeImage(100));
        EXPECT_EQ(t.client->GetState(), CITProtocol::Broken);
        EXPECT_TRUE(t.Messages().empty());
        EXPECT_EQ(t.instrument.log.calls, std::vector<std::string>{"OnQryInfo"});
        EXPECT_EQ(t.finish.calls, std::vector<bool>{false});
    }
    {
        Transfer t(false);
        t.instrument.info.entries[0].blockSize = 0;
        t.Run(MakeImage(100));
        EXPECT_EQ(t.client->GetState(), CITProtocol::Broken);
        EXPECT_EQ(t.Messages(), std::vector<std::string>{"ERROR: Synth reported an erase block size of 0."});
        EXPECT_EQ(t.instrument.log.calls, std::vector<std::string>{"OnQryInfo"});
        EXPECT_EQ(t.finish.calls, std::vector<bool>{false});
    }
}

// A refusal says what was refused and the instrument's result; the engine learns of the failure once,
// after the display was handed back.
TEST(ITProtocol, RefusalsBreakTheTransfer)
{
    struct Case
    {
        std::string kind;
        int occurrence;
        std::vector<std::string> messages;
        std::string lastRequest;
    };
    const Case cases[] = {
        {"erase",
         1,
         {"Freeing space for update...", "ERROR: Synth refused to erase block 0 (result 1)."},
         "OnReqErase"},
        {"erase",
         4,
         {"Freeing space for update...", "ERROR: Synth refused to erase block 3 (result 1)."},
         "OnReqErase"},
        {"erase",
         10,
         {"Freeing space for update...", "ERROR: Synth refused to erase block 9 (result 1)."},
         "OnReqErase"},
        {"begin",
         1,
         {"Freeing space for update...", "Sending update...", "ERROR: Unable to initiate data transfer."},
         "OnReqXfrBegin"},
        {"data",
         1,
         {"Freeing space for update...", "Sending update...",
          "ERROR: Synth refused data block 1 (result 1)."},
         "OnReqXfrData"},
        {"data",
         2,
         {"Freeing space for update...", "Sending update...",
          "ERROR: Synth refused data block 2 (result 1)."},
         "OnReqXfrData"},
        // 10,000 bytes in blocks of 4,074: the third and last block is short.
        {"data",
         3,
         {"Freeing space for update...", "Sending update...",
          "ERROR: Synth refused data block 3 (result 1)."},
         "OnReqXfrData"},
        {"end",
         1,
         {"Freeing space for update...", "Sending update...",
          "ERROR: Synth did not accept the update's checksum (result 1)."},
         "OnReqXfrEnd"},
    };
    for (bool useUi : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.messages.back() + (useUi ? " with the display" : ""));
            Transfer t(useUi);
            if (useUi)
                t.display.emplace(&t.link.device);
            t.instrument.info.entries[0].blockSize = 1000;
            t.instrument.refuse.insert({c.kind, c.occurrence});
            t.Run(MakeImage(10000));
            EXPECT_EQ(t.client->GetState(), CITProtocol::Broken);
            EXPECT_EQ(t.Messages(), c.messages);
            EXPECT_EQ(t.instrument.log.calls.back(), c.lastRequest);
            EXPECT_EQ(t.finish.calls, std::vector<bool>{false});
            EXPECT_FALSE(t.client->IsTimeoutRunning());
            if (useUi) {
                EXPECT_EQ(t.display->log.calls.back(), "OnReqEnd");
            }
        }
    }
}

// After a failure the display is handed back before the engine hears of it; a display that does not take
// its end holds the report only until the time-out; later failures add their texts but no second report.
TEST(ITProtocol, AFailureIsReportedOnceAfterTheDisplay)
{
    Tavik::Port::PortError error{19, 0};
    {
        Transfer t(true);
        t.display.emplace(&t.link.device);
        t.display->silentEnd = true;
        t.instrument.refuse.insert({"erase", 2});
        t.Run(MakeImage(10000));
        EXPECT_EQ(t.display->log.calls.back(), "OnReqEnd");
        EXPECT_TRUE(t.finish.calls.empty()) << "the display has its time to answer";
        ASSERT_TRUE(t.client->IsTimeoutRunning());
        EXPECT_EQ(t.client->GetTimeoutInterval(), 20000);
        t.link.tool.NotifyError(&error);
        EXPECT_EQ(t.Messages().back(), "CITProtocol::OnError 19 (Loopback error 19)");
        EXPECT_TRUE(t.finish.calls.empty());
        const size_t messages = t.Messages().size();
        t.client->Expire();
        EXPECT_EQ(t.finish.calls, std::vector<bool>{false});
        EXPECT_EQ(t.Messages().size(), messages) << "the time-out of the display's end says nothing";
        EXPECT_EQ(t.client->GetState(), CITProtocol::Broken);
    }
    {
        // A time-out, then the late reply and a port error: one report.
        Transfer t(true);
        t.display.emplace(&t.link.device);
        t.instrument.silent.insert("data");
        t.Run(MakeImage(10000));
        ASSERT_TRUE(t.client->IsTimeoutRunning());
        t.client->Expire();
        t.link.tool.DeliverAll();
        EXPECT_EQ(t.display->log.calls.back(), "OnReqEnd");
        EXPECT_EQ(t.finish.calls, std::vector<bool>{false});
        EXPECT_FALSE(t.client->IsTimeoutRunning());
        it::CAckXfrData late(&t.instrument);
        test::SendMessage(late);
        t.link.tool.DeliverAll();
        EXPECT_EQ(t.Messages().back(), "Unexpected CAckXfrData message. State seems broken (2).");
        t.link.tool.NotifyError(&error);
        EXPECT_EQ(t.finish.calls, std::vector<bool>{false});
    }
}

TEST(ITProtocol, ReplyInTheWrongStateNamesTheState)
{
    struct Case
    {
        std::string silent;  // the request left unanswered, so the client waits in a known state
        int32_t msgId;       // the reply that arrives instead
        std::string message;
    };
    const Case cases[] = {
        {"info", it::CAckErase::kId, "Unexpected CAckErase message. State seems broken (9)."},
        {"erase", it::CAckXfrData::kId, "Unexpected CAckXfrData message. State seems broken (11)."},
        {"begin", it::CAckXfrEnd::kId, "Unexpected CAckXfrEnd message. State seems broken (12)."},
        {"data", it::CAckXfrBegin::kId, "Unexpected CAckXfrBegin message. State seems broken (14)."},
        {"end", it::CRpyInfo::kId, "Unexpected CRpyInfo message. State seems broken (15)."},
        {"end", it::CAckErase::kId, "Unexpected CAckErase message. State seems broken (15)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Transfer t(false);
        t.instrument.silent.insert(c.silent);
        t.Run(MakeImage(5000));
        const Bytes body = c.msgId == it::CRpyInfo::kId
                               ? Bytes{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}
                               : Bytes{0, 0};
        t.link.tool.Inject(test::MakeFrame(2, 1, uint32_t(c.msgId), body));
        t.link.tool.DeliverAll();
        EXPECT_EQ(t.client->GetState(), CITProtocol::Broken);
        ASSERT_FALSE(t.Messages().empty());
        EXPECT_EQ(t.Messages().back(), c.message);
        EXPECT_EQ(t.finish.calls, std::vector<bool>{false});
    }
}

TEST(ITProtocol, TimeoutBreaksTheTransfer)
{
    for (const char* silent : {"info", "erase", "begin", "data", "end"}) {
        SCOPED_TRACE(silent);
        Transfer t(false);
        t.instrument.silent.insert(silent);
        t.Run(MakeImage(5000));
        ASSERT_TRUE(t.client->IsTimeoutRunning());
        EXPECT_EQ(t.client->GetTimeoutInterval(), 20000);
        t.client->Expire();
        EXPECT_EQ(t.client->GetState(), CITProtocol::Broken);
        EXPECT_EQ(t.Messages().back(), "ERROR: Timeout: No reply from synth");
        EXPECT_FALSE(t.client->Succeeded());
        EXPECT_EQ(t.finish.calls, std::vector<bool>{false});
    }
}

// Following an instrument just back from a reboot, the port errors of its leaving once more are left to the
// engine until the first erase goes out (a time-out still bounds the wait); from that erase on they fail the
// transfer as always.
TEST(ITProtocol, FollowingAReturnLeavesPortErrorsToTheEngineUntilTheFirstErase)
{
    Tavik::Port::PortError error{19, 0};
    {
        Transfer t(true);  // no display answers: the client waits for its description
        int changing = 0;
        t.client->FollowReturn([&] { ++changing; });
        t.Run(MakeImage(5000));
        ASSERT_EQ(t.client->GetState(), CITProtocol::UiStarting);
        t.link.tool.NotifyError(&error);
        EXPECT_EQ(t.client->GetState(), CITProtocol::UiStarting);
        EXPECT_TRUE(t.finish.calls.empty());
        EXPECT_FALSE(t.client->IsChanging());
        ASSERT_TRUE(t.client->IsTimeoutRunning());
        t.client->Expire();
        EXPECT_EQ(t.Messages().back(), "ERROR: Timeout: No reply from synth");
        EXPECT_EQ(t.finish.calls, std::vector<bool>{false});
        EXPECT_EQ(changing, 0);
    }
    {
        Transfer t(false);
        int changing = 0;
        t.client->FollowReturn([&] { ++changing; });
        t.instrument.silent.insert("erase");
        t.Run(MakeImage(5000));
        ASSERT_EQ(t.client->GetState(), CITProtocol::AwaitErase);
        EXPECT_TRUE(t.client->IsChanging());
        EXPECT_EQ(changing, 1);
        t.link.tool.NotifyError(&error);
        EXPECT_EQ(t.client->GetState(), CITProtocol::Broken);
        EXPECT_EQ(t.Messages().back(), "CITProtocol::OnError 19 (Loopback error 19)");
        EXPECT_EQ(t.finish.calls, std::vector<bool>{false});
    }
}

TEST(ITProtocol, PortErrorIsIgnoredOnlyAfterTheEnd)
{
    Tavik::Port::PortError error{19, 0};
    {
        Transfer t(false);
        t.instrument.silent.insert("erase");
        t.Run(MakeImage(5000));
        t.link.tool.NotifyError(&error);
        EXPECT_EQ(t.client->GetState(), CITProtocol::Broken);
        EXPECT_EQ(t.Messages().back(), "CITProtocol::OnError 19 (Loopback error 19)");
        EXPECT_EQ(t.finish.calls, std::vector<bool>{false});
    }
    {
        Transfer t(false);
        t.Run(MakeImage(5000));
        ASSERT_EQ(t.client->GetState(), CITProtocol::Finished);
        const auto before = t.progress.calls;
        t.link.tool.NotifyError(&error);
        EXPECT_EQ(t.client->GetState(), CITProtocol::Finished);
        EXPECT_EQ(t.progress.calls, before);
    }
}

// Without a pause function the pause after erasing is a one-shot timer: the client waits in its own state,
// nothing goes out and nothing holds the thread; the transfer begins when the timer ends it. A port error
// meanwhile breaks the transfer, and the end of the pause then moves nothing.
TEST(ITProtocol, ThePauseAfterErasingIsATimerThatHoldsNothing)
{
    for (bool withDisplay : {false, true}) {
        SCOPED_TRACE(withDisplay ? "with display" : "without display");
        Transfer t(withDisplay);
        if (withDisplay)
            t.display.emplace(&t.link.device);
        t.client->SetPause(nullptr);
        t.instrument.info.entries[0].blockSize = 1000;
        t.Run(MakeImage(10000));
        EXPECT_EQ(t.client->GetState(), CITProtocol::PauseAfterErase);
        EXPECT_TRUE(t.client->IsPausing());
        EXPECT_FALSE(t.client->IsTimeoutRunning());
        EXPECT_EQ(t.instrument.log.Last<it::CReqXfrBegin>(), nullptr);
        EXPECT_EQ(t.Calls("ShowProgress").back(), "100");
        EXPECT_EQ(t.Messages().back(), "Freeing space for update...");

        t.client->EndPause();
        t.link.tool.DeliverAll();
        EXPECT_EQ(t.client->GetState(), CITProtocol::Finished);
        EXPECT_EQ(t.finish.calls, std::vector<bool>{true});
        EXPECT_EQ(t.instrument.Received(), t.image);
        EXPECT_EQ(t.Calls("ShowProgress"), Numbers(kGauge));
    }
    {
        Transfer t(false);
        t.client->SetPause(nullptr);
        t.Run(MakeImage(5000));
        ASSERT_TRUE(t.client->IsPausing());
        Tavik::Port::PortError error{19, 0};
        t.link.tool.NotifyError(&error);
        EXPECT_EQ(t.client->GetState(), CITProtocol::Broken);
        t.client->EndPause();
        t.link.tool.DeliverAll();
        EXPECT_EQ(t.client->GetState(), CITProtocol::Broken);
        EXPECT_EQ(t.instrument.log.Last<it::CReqXfrBegin>(), nullptr);
        EXPECT_EQ(t.finish.calls, std::vector<bool>{false});
    }
}

TEST(ITProtocol, DisplayThatCannotBeUsedDoesNotStopTheTransfer)
{
    // A refused display query: the transfer goes on without texts or progress on the display.
    {
        Transfer t(true);
        t.display.emplace(&t.link.device);
        t.display->infoResult = 1;
        t.Run(MakeImage(5000));
        EXPECT_EQ(t.finish.calls, std::vector<bool>{true});
        EXPECT_EQ(t.instrument.Received(), t.image);
        EXPECT_EQ(t.display->log.calls, std::vector<std::string>{"OnQryInfo"});
    }
    // A refused begin: likewise, and the display is not handed back.
    {
        Transfer t(true);
        t.display.emplace(&t.link.device);
        t.display->beginResult = 1;
        t.Run(MakeImage(5000));
        EXPECT_EQ(t.finish.calls, std::vector<bool>{true});
        EXPECT_EQ(t.display->log.calls, (std::vector<std::string>{"OnQryInfo", "OnReqBegin"}));
    }
    // A display that never answers the end: the transfer waits for it, and its time-out tells nobody.
    {
        Transfer t(true);
        t.display.emplace(&t.link.device);
        t.display->silentEnd = true;
        t.Run(MakeImage(5000));
        EXPECT_EQ(t.client->GetState(), CITProtocol::Finished);
        EXPECT_TRUE(t.finish.calls.empty());
        ASSERT_TRUE(t.client->GetUi()->IsTimeoutRunning());
        t.client->GetUi()->Expire();
        EXPECT_TRUE(t.finish.calls.empty());
    }
}

TEST(ITProtocol, UnregistersItselfAndItsDisplayClient)
{
    Transfer t(true);
    t.display.emplace(&t.link.device);
    t.Run(MakeImage(100));
    const Tavik::Port::CProtocolBase* ui = t.client->GetUi();
    EXPECT_TRUE(t.link.tool.IsRegistered(ui));
    const CITProtocol* raw = t.client.get();
    t.client.reset();
    EXPECT_FALSE(t.link.tool.IsRegistered(raw));
    EXPECT_FALSE(t.link.tool.IsRegistered(ui));
}

}  // namespace
