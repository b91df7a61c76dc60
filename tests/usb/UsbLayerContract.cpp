// The USB layer's contract, run over every bus that instantiates the suite: plugged-in instruments are
// identified and described, streams open on arrival and carry frames both ways and interrupt records,
// unplugging detaches before the removal, a held device is reported, closing wakes the outstanding read
// with exactly one frame, oversized writes and second reads are refused, and writes asked for while one is
// on the wire wait their turn: in order, never past a close, ended alike when the instrument leaves.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "protocol/Crc16.h"
#include "protocol/ctrl/CtrlMessages.h"
#include "tests/protocol/Recorders.h"
#include "tests/usb/UsbLayerFixture.h"
#include "usb/DeviceDescription.h"
#include "usb/WakeUpFrame.h"
#include "usb/XUSBException.h"

namespace test {
namespace {

using namespace Ondel::USB;
namespace Ctrl = Tavik::Protocol::Ctrl;

TEST_P(UsbLayerContract, ThePluggedInInstrumentIsIdentifiedAndDescribed)
{
    StartOn(GetParam().make());
    ASSERT_TRUE(WaitFor("ARRIVED"));
    EXPECT_EQ(m_log.Last("ARRIVED")->index, 0);
    EXPECT_EQ(m_log.Count("MANAGER_ERROR"), 0);

    const CDeviceDescription* d = Manager().GetDescription(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetProductType(), 32);
    EXPECT_EQ(d->GetInterfaceKind(), 0);
    EXPECT_EQ(d->GetVersion(), 140);
    EXPECT_EQ(d->GetBuild(), 700);
    EXPECT_EQ(d->GetMaxFrameSize(), 49152u);
    EXPECT_EQ(d->GetProduct(), "Velmar Varud");
    EXPECT_EQ(d->GetManufacturer(), "Orvane Labs");
    EXPECT_EQ(d->GetSerialNumber(), "VV-000001");
    EXPECT_EQ(d->GetInterfaceText(), "Main");
    EXPECT_EQ(d->GetImageKind(), 0);
    EXPECT_TRUE(d->GetEventNotify());
    EXPECT_EQ(d->Describe()[0], "Main");
}

TEST_P(UsbLayerContract, AWaitingStreamOpensOnArrivalAndCarriesFramesBothWays)
{
    StartOn(GetParam().make(), QuickConfig(), false);
    m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    ASSERT_NE(m_stream, nullptr);
    EXPECT_EQ(m_stream->GetSlotIndex(), 255);
    EXPECT_FALSE(m_stream->IsOpen());

    Plug();
    ASSERT_TRUE(WaitFor("OPENED"));
    EXPECT_EQ(m_log.Last("OPENED")->index, 0);
    EXPECT_EQ(m_log.Count("ARRIVED"), 0);  // the stream took it
    ASSERT_TRUE(m_stream->IsOpen());
    ASSERT_NE(m_stream->GetDescription(), nullptr);
    EXPECT_EQ(m_stream->GetDescription()->GetVersion(), 140);

    int context = 0;
    const auto frame = WakeUpFrame();  // a Ctrl version query
    const std::int32_t id = m_stream->WriteAsync(frame.data(), 18, &context);
    EXPECT_GE(id, 0);
    ASSERT_TRUE(WaitFor("WRITTEN"));
    const SeenEvent* written = m_log.Last("WRITTEN");
    EXPECT_EQ(written->result.code, 0u);
    EXPECT_EQ(written->length, 18u);
    EXPECT_EQ(written->context, &context);
    EXPECT_EQ(written->writeId, id);

    ASSERT_TRUE(WaitFor("READ"));
    const SeenEvent* read = m_log.Last("READ");
    EXPECT_TRUE(read->onMainThread);
    EXPECT_EQ(read->result.code, 0u);
    ASSERT_GE(read->data.size(), 18u);
    EXPECT_EQ(Get32(read->data, 0), read->data.size());  // one block is one frame
    EXPECT_EQ(Get32(read->data, 4), 7u);                 // Ctrl
    const std::size_t n = read->data.size();
    EXPECT_EQ(Crc16(read->data.data(), static_cast<std::uint32_t>(n - 2), 0xFFFF),
              (read->data[n - 2] << 8) | read->data[n - 1]);
    EXPECT_EQ(Received(7, 0), 1);

    // The read is renewed: a second question gets its answer too.
    m_stream->WriteAsync(frame.data(), 18, nullptr);
    ASSERT_TRUE(WaitFor("READ", 2));

    ASSERT_TRUE(WaitFor("INTERRUPT", 2));
    const SeenEvent* record = m_log.Last("INTERRUPT");
    EXPECT_TRUE(record->onMainThread);
    EXPECT_EQ(record->length, 16u);
    ASSERT_EQ(record->data.size(), 16u);
    EXPECT_EQ(record->data[0], 'V');
}

TEST_P(UsbLayerContract, UnplugDetachesBeforeTheRemovalAndAReplugOpensAgain)
{
    StartOn(GetParam().make());
    m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED"));

    Unplug();
    ASSERT_TRUE(WaitFor("REMOVED"));
    const auto names = m_log.Names();
    const auto detached = std::find(names.begin(), names.end(), "DETACHED");
    const auto removed = std::find(names.begin(), names.end(), "REMOVED");
    ASSERT_NE(detached, names.end());
    EXPECT_LT(detached, removed);
    EXPECT_EQ(m_log.Last("DETACHED")->index, 0);
    EXPECT_EQ(m_log.Last("REMOVED")->index, 0);
    EXPECT_FALSE(Manager().IsSlotUsed(0));
    EXPECT_EQ(m_stream->GetSlotIndex(), 255);
    EXPECT_FALSE(m_stream->IsOpen());
    EXPECT_EQ(Manager().KnownList().Count(), 0);

    Plug();
    ASSERT_TRUE(WaitFor("OPENED", 2));
    EXPECT_TRUE(m_stream->IsOpen());
    // Leaving the bus is no failure of the device's pipes: up to the opening that followed, the port heard of
    // it only as a detach.
    EXPECT_EQ(m_log.Count("ERROR"), 0);
    for (const SeenEvent& e : m_log.events)
        EXPECT_EQ(e.result.code == 0 || e.result.code == RESULT_NONE, true) << e.what << " " << e.result.code;
}

TEST_P(UsbLayerContract, ADeviceHeldByAnotherProgramIsReportedWithCode2)
{
    sim::InstrumentConfig config = QuickConfig();
    config.faults.Add("held-open");
    StartOn(GetParam().make(), config);
    ASSERT_TRUE(WaitFor("MANAGER_ERROR"));
    EXPECT_EQ(m_log.Last("MANAGER_ERROR")->text, "Device already opened by another application");
    EXPECT_EQ(m_log.Count("ARRIVED"), 0);
    EXPECT_TRUE(Manager().IsSlotUsed(0));  // listed, not announced
}

TEST_P(UsbLayerContract, ClosingWithAReadOutstandingSendsExactlyOneWakeUpFrame)
{
    StartOn(GetParam().make());
    m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED"));
    EXPECT_EQ(Received(7, 0), 0);

    m_stream.reset();              // closes the slot; its read is outstanding
    EXPECT_EQ(Received(7, 0), 1);  // the wake-up frame, and none before it
    EXPECT_FALSE(Manager().IsOpen(0));
    EXPECT_TRUE(Manager().IsSlotUsed(0));

    // The slot opens again for the next stream, whose first read is the answer to its own question (the
    // protocol query): the answer to the wake-up went nowhere.
    m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED", 2));
    EXPECT_TRUE(m_stream->IsOpen());
    const Bytes probe = MakeFrame(Ctrl::kProtocolId, 0, Ctrl::CQryProtocol::kId, {});
    m_stream->WriteAsync(probe.data(), static_cast<std::uint32_t>(probe.size()), nullptr);
    ASSERT_TRUE(WaitFor("READ"));
    EXPECT_EQ(m_log.Count("READ"), 1);
    EXPECT_EQ(Get32(m_log.Last("READ")->data, 12), static_cast<std::uint32_t>(Ctrl::CRpyProtocol::kId));
    EXPECT_EQ(Received(7, 0), 1);
}

TEST_P(UsbLayerContract, WritesLongerThanTheBufferAndSecondReadsAreRefused)
{
    StartOn(GetParam().make());
    m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED"));

    std::vector<std::uint8_t> big(kSlotBufferSize + 1, 0);
    try {
        m_stream->WriteAsync(big.data(), static_cast<std::uint32_t>(big.size()), nullptr);
        FAIL() << "a write longer than the buffer went out";
    } catch (const XUSBException& e) {
        EXPECT_EQ(e.GetResult().code, static_cast<std::uint32_t>(RESULT_BULK_WRITE_FAILED));
        EXPECT_EQ(e.GetResult().detail, static_cast<std::uint32_t>(EMSGSIZE));
    }
    EXPECT_THROW(m_stream->WriteSync(big.data(), static_cast<std::uint32_t>(big.size())), XUSBException);

    std::uint8_t buffer[16];
    try {
        Manager().ReadAsync(0, buffer, sizeof buffer);
        FAIL() << "a second read went out";
    } catch (const XUSBException& e) {
        EXPECT_EQ(e.GetResult().code, static_cast<std::uint32_t>(RESULT_READ_PENDING));
        EXPECT_EQ(ResultText(e.GetResult()), "Unable to start an async bulk read: A read already sent out");
    }

    // A synchronous write is answered like any other.
    const auto frame = WakeUpFrame();
    EXPECT_EQ(m_stream->WriteSync(frame.data(), 18), 18u);
    ASSERT_TRUE(WaitFor("READ"));
}

// The WRITTEN events in the order they came.
std::vector<SeenEvent> Written(const CEventLog& log)
{
    std::vector<SeenEvent> written;
    for (const SeenEvent& e : log.events)
        if (e.what == "WRITTEN")
            written.push_back(e);
    return written;
}

constexpr int kBackToBack = 8;

TEST_P(UsbLayerContract, WritesAskedForBackToBackGoOutInOrderEachReportedOnce)
{
    StartOn(GetParam().make());
    m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED"));

    const auto frame = WakeUpFrame();
    int contexts[kBackToBack] = {};
    std::vector<std::int32_t> ids;
    for (int& context : contexts)
        ids.push_back(m_stream->WriteAsync(frame.data(), 18, &context));
    ASSERT_TRUE(WaitFor("WRITTEN", kBackToBack));
    ASSERT_TRUE(WaitFor("READ", kBackToBack));
    const auto written = Written(m_log);
    ASSERT_EQ(written.size(), std::size_t(kBackToBack));
    for (int i = 0; i < kBackToBack; ++i) {
        EXPECT_EQ(written[i].writeId, ids[i]) << i;
        EXPECT_EQ(written[i].context, &contexts[i]) << i;
        EXPECT_EQ(written[i].result.code, 0u) << i;
        EXPECT_EQ(written[i].length, 18u) << i;
    }
    EXPECT_EQ(Received(7, 0), kBackToBack);
    EXPECT_EQ(Manager().QueuedWrites(0), 0u);
}

// However many of them had gone out, none of the writes of a closed stream is reported after the slot opens
// again, and none is left for it: the next opening's write is the only one it reports.
TEST_P(UsbLayerContract, ClosingWithWritesQueuedLeavesNoneForTheNextOpening)
{
    StartOn(GetParam().make());
    m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED"));

    const auto frame = WakeUpFrame();
    int old = 0;
    for (int i = 0; i < kBackToBack; ++i)
        m_stream->WriteAsync(frame.data(), 18, &old);
    m_stream.reset();
    EXPECT_EQ(Manager().QueuedWrites(0), 0u);

    m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED", 2));
    const std::size_t opened = m_log.events.size();
    const Bytes probe = MakeFrame(Ctrl::kProtocolId, 0, Ctrl::CQryProtocol::kId, {});
    int context = 0;
    const std::int32_t id =
        m_stream->WriteAsync(probe.data(), static_cast<std::uint32_t>(probe.size()), &context);
    ASSERT_TRUE(PumpUntil([&] { return Received(7, Ctrl::CQryProtocol::kId) == 1; }));
    ASSERT_TRUE(
        PumpUntil([&] { return m_log.Last("WRITTEN") && m_log.Last("WRITTEN")->context == &context; }));
    int reported = 0;
    for (std::size_t i = opened; i < m_log.events.size(); ++i)
        if (m_log.events[i].what == "WRITTEN") {
            ++reported;
            EXPECT_EQ(m_log.events[i].context, &context);
            EXPECT_EQ(m_log.events[i].writeId, id);
        }
    EXPECT_EQ(reported, 1);
    EXPECT_LE(Received(7, 0), kBackToBack + 1);  // those that went out, and at most one wake-up
}

// The instrument leaves with writes on their way. Those reported are reported once each and in order; those
// that end unwritten all end with the one result the first of them got, and no write is reported done after
// it. Then the slot goes as for any removal.
TEST_P(UsbLayerContract, AnInstrumentLeavingWithWritesQueuedEndsThemAlikeAndInOrder)
{
    StartOn(GetParam().make());
    m_stream.reset(m_factory->CreateStream(kInstrument, &m_port, -1, false));
    ASSERT_TRUE(WaitFor("OPENED"));

    const auto frame = WakeUpFrame();
    std::vector<std::int32_t> ids;
    for (int i = 0; i < kBackToBack; ++i)
        ids.push_back(m_stream->WriteAsync(frame.data(), 18, nullptr));
    Unplug();
    ASSERT_TRUE(WaitFor("REMOVED"));
    EXPECT_EQ(Manager().QueuedWrites(0), 0u);
    const auto written = Written(m_log);
    ASSERT_LE(written.size(), ids.size());
    const SeenEvent* firstFailure = nullptr;
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].writeId, ids[i]) << i;
        if (firstFailure)
            EXPECT_EQ(written[i].result, firstFailure->result) << i;
        else if (written[i].result.code != 0)
            firstFailure = &written[i];
    }
    EXPECT_FALSE(Manager().IsSlotUsed(0));
}

}  // namespace
}  // namespace test
