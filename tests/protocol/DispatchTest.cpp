// Which frames reach which handler: versions and ids beyond each table are dropped silently, and so are
// frames whose body does not hold their message.
#include "tests/protocol/Recorders.h"

#include <gtest/gtest.h>

namespace {

using namespace test;
using Calls = std::vector<std::string>;

struct Dispatch : ::testing::Test, CRecorderSet
{
    // Delivers one frame; returns the handlers it reached, over all three protocols.
    Calls Deliver(const Bytes& frame)
    {
        // Only the handler names are cleared. The logged types, byte runs and recorded errors keep
        // growing over the whole test.
        ctrlP.log.calls.clear();
        itP.log.calls.clear();
        uiP.log.calls.clear();
        // Inject only queues the block; the handlers run inside DeliverAll, so the logs must be
        // read after it.
        port.Inject(frame);
        port.DeliverAll();
        Calls all;
        for (const auto* log : {&ctrlP.log, &itP.log, &uiP.log})
            all.insert(all.end(), log->calls.begin(), log->calls.end());
        return all;
    }

    // Errors pile up over a test, so one call at the end covers all the frames delivered before
    // it.
    void ExpectNothingReported()
    {
        EXPECT_TRUE(port.GetReportedErrors().empty());
        EXPECT_TRUE(ctrlP.errors.empty());
        EXPECT_TRUE(itP.errors.empty());
        EXPECT_TRUE(uiP.errors.empty());
    }
};

TEST_F(Dispatch, VersionsEachProtocolAccepts)
{
    struct Case
    {
        uint32_t protocol, version, msgId;
        Calls reached;
    };
    // Protocol 7 takes version 0 but not 1, protocol 2 takes 0 and 1 but not 2, and protocol 6
    // takes only 1 of the three. The rows for protocol 6 use id 4 because that is where its
    // OnQryInfo sits.
    const Case cases[] = {
        {7, 0, 0, {"OnQryVersion"}},
        {7, 1, 0, {}},
        {2, 0, 0, {"OnQryInfo"}},
        {2, 1, 0, {"OnQryInfo"}},
        {2, 2, 0, {}},
        {6, 1, 4, {"OnQryInfo"}},
        {6, 0, 4, {}},
        {6, 2, 4, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Deliver(MakeFrame(c.protocol, c.version, c.msgId, {})), c.reached)
            << c.protocol << " v" << c.version;
    ExpectNothingReported();
}

TEST_F(Dispatch, IdsBeyondEachTableAreDropped)
{
    // These are the first ids past each table: ten handlers use 0 to 9, eighteen use 0 to 17 and
    // eight use 0 to 7.
    EXPECT_TRUE(Deliver(MakeFrame(7, 0, 10, {0, 0, 0, 0})).empty());
    EXPECT_TRUE(Deliver(MakeFrame(2, 1, 18, {0, 0, 0, 0})).empty());
    EXPECT_TRUE(Deliver(MakeFrame(6, 1, 8, {0, 0, 0, 0})).empty());
    EXPECT_TRUE(Deliver(MakeFrame(2, 1, 0xFFFFFFFF, {})).empty()) << "negative ids are beyond the table too";
    ExpectNothingReported();
}

TEST_F(Dispatch, EveryIdReachesItsOwnHandler)
{
    // The place in each list is the message id, so the order here must follow the dispatch table.
    const Calls ctrlHandlers = {"OnQryVersion",   "OnRpyVersion",  "OnQryProtocol",    "OnRpyProtocol",
                                "OnReqReboot",    "OnReqBoot",     "OnQryVersionSpec", "OnRpyVersionSpec",
                                "OnReqSetSerial", "OnAckSetSerial"};
    const Calls itHandlers = {
        "OnQryInfo",     "OnRpyInfo",     "OnReqXfrBegin", "OnAckXfrBegin", "OnReqXfrData",  "OnAckXfrData",
        "OnReqXfrEnd",   "OnAckXfrEnd",   "OnReqErase",    "OnAckErase",    "OnReqReset",    "OnAckReset",
        "OnReqChecksum", "OnRpyChecksum", "OnReqMemDump",  "OnAckMemDump",  "OnReqMemWrite", "OnAckMemWrite"};
    const Calls uiHandlers = {"OnReqBegin", "OnAckBegin", "OnReqEnd",  "OnAckEnd",
                              "OnQryInfo",  "OnRpyInfo",  "OnReqText", "OnReqProgress"};
    // Zero bytes hold every message: counts and byte runs are then empty.
    const Bytes zeros(64, 0);
    // Comparing with a list of one also proves that no second handler, in this or another
    // protocol, was called.
    for (uint32_t id = 0; id < ctrlHandlers.size(); ++id)
        EXPECT_EQ(Deliver(MakeFrame(7, 0, id, zeros)), Calls{ctrlHandlers[id]});
    for (uint32_t id = 0; id < itHandlers.size(); ++id)
        EXPECT_EQ(Deliver(MakeFrame(2, 1, id, zeros)), Calls{itHandlers[id]});
    for (uint32_t id = 0; id < uiHandlers.size(); ++id)
        EXPECT_EQ(Deliver(MakeFrame(6, 1, id, zeros)), Calls{uiHandlers[id]});
}

TEST_F(Dispatch, UnregisteredSlotSwallowsTheFrame)
{
    // Nothing was ever registered for protocol 3. The second frame is one that reaches OnQryInfo
    // while uiP is registered, so its silence comes from Unregister alone.
    EXPECT_TRUE(Deliver(MakeFrame(3, 0, 0, {})).empty());
    port.Unregister(&uiP);
    EXPECT_TRUE(Deliver(MakeFrame(6, 1, 4, {})).empty());
    ExpectNothingReported();
}

// Frames that pass the frame checks but do not hold their message never reach a handler, and are dropped
// as silently as frames of a wrong version.
TEST_F(Dispatch, BodiesThatDoNotHoldTheirMessageAreDropped)
{
    struct Case
    {
        const char* what;
        uint32_t protocol, version, msgId;
        Bytes body;
        bool reached;
    };
    // The seventh byte announces 41 characters, but just 40 follow.
    Bytes text40{0, 0, 0, 0, 0, 0, 41};
    text40.insert(text40.end(), 40, 'x');
    // There are bytes enough for 17 entries of 12, so this body can only be refused for its count.
    // The one with 16, built the same way, gets through.
    Bytes info17{0, 17};
    info17.insert(info17.end(), 17 * 12 + 4, 0);
    Bytes info16{0, 16};
    info16.insert(info16.end(), 16 * 12 + 4, 0);
    // Several rows sit on either side of a limit, such as 13 and 14 bytes for CRpyVersion, or a
    // run of 4 and of 3 with three bytes left. The run of 0xFFFFFFFF matters because adding an
    // offset to it in 32 bits would wrap to a small number.
    const Case cases[] = {
        {"CRpyVersion of 13 bytes", 7, 0, 1, Bytes(13, 0), false},
        {"CRpyVersion of 14 bytes", 7, 0, 1, Bytes(14, 0), true},
        {"CRpyProtocol one pair short", 7, 0, 3, {2, 2, 1, 7}, false},
        {"CRpyVersionSpec empty", 7, 0, 7, {}, false},
        {"CAckErase of 1 byte", 2, 1, 9, {0}, false},
        {"CReqXfrData run longer than the frame", 2, 1, 4, {0, 0, 0, 4, 1, 2, 3}, false},
        {"CReqXfrData run of 0xFFFFFFFF", 2, 1, 4, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, false},
        {"CReqXfrData run exactly fits", 2, 1, 4, {0, 0, 0, 3, 1, 2, 3}, true},
        {"CAckMemDump run too long", 2, 1, 15, {0, 0, 0, 0, 0, 9}, false},
        {"CReqMemWrite run too long", 2, 1, 16, Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {"IT CRpyInfo list count 17", 2, 1, 1, info17, false},
        {"IT CRpyInfo list count 16", 2, 1, 1, info16, true},
        {"IT CRpyInfo last list missing", 2, 1, 1, {0, 0, 0, 0}, false},
        {"UI CReqText length beyond the frame", 6, 1, 6, text40, false},
        {"UI CRpyInfo descriptors missing", 6, 1, 5, {0, 0, 0, 0, 2, 1, 1, 1}, false},
        {"UI CAckBegin of 3 bytes", 6, 1, 1, {0, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Deliver(MakeFrame(c.protocol, c.version, c.msgId, c.body)).size(), c.reached ? 1u : 0u)
            << c.what;
    ExpectNothingReported();

    // Deliver does not clear the runs, so the newest is at the back. It holds the three data bytes
    // without their length field.
    Deliver(MakeFrame(2, 1, 4, {0, 0, 0, 3, 1, 2, 3}));
    EXPECT_EQ(itP.log.runs.back(), (Bytes{1, 2, 3}));
}

TEST_F(Dispatch, FrameErrorsAreReportedToEveryProtocol)
{
    Bytes crc = MakeFrame(7, 0, 0, {});
    // Byte 17 is the low half of the CRC, the last of 18 bytes. Length and header stay valid, so
    // the frame fails on its checksum alone.
    crc[17] ^= 0xFF;
    Deliver(crc);
    // MakeFrame computes a proper CRC, so this one passes the checksum and fails on its protocol
    // id.
    Deliver(MakeFrame(15, 0, 0, {}));
    ASSERT_EQ(port.GetReportedErrors().size(), 2u);
    EXPECT_EQ(port.GetReportedErrors()[0].text, "Message CRC error");
    EXPECT_EQ(port.GetReportedErrors()[1].text, "Unknown protocol");
    for (const auto* errors : {&ctrlP.errors, &itP.errors, &uiP.errors}) {
        ASSERT_EQ(errors->size(), 2u);
        EXPECT_EQ((*errors)[0].code, 2);
        EXPECT_EQ((*errors)[1].code, 4);
    }
}

}  // namespace
