// Results and their texts, the device description and filter, the device list, write ids, the wake-up
// frame and the handler chain.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/DeviceFile.h"
#include "platform/IoRecord.h"
#include "tests/support/EventLoop.h"
#include "usb/DeviceDescription.h"
#include "usb/DeviceFilter.h"
#include "usb/Event.h"
#include "usb/EventHandlerEx.h"
#include "usb/PortSlot.h"
#include "usb/USBDeviceDriverList.h"
#include "usb/UsbResult.h"
#include "usb/WakeUpFrame.h"
#include "usb/WriteId.h"
#include "usb/XUSBException.h"

namespace {

using namespace Ondel::USB;

// A device file with a read outstanding that, as a closing device does, ends it when it is destroyed.
class CReadOnClose : public platform::CDeviceFile
{
public:
    explicit CReadOnClose(const Ondel::USB::PortSlot& slot, bool& sound) : m_slot(slot), m_sound(sound) {}
    ~CReadOnClose() override
    {
        // What it completes into must still be there.
        m_sound = m_slot.readBuffer != nullptr && m_slot.writeBuffer != nullptr;
        if (m_sound && m_record != nullptr) {
            m_buffer[0] = 0x5A;
            Finish(*m_record, ECANCELED, 0);
        }
    }
    int Read(std::uint8_t* buffer, std::size_t, platform::CIoRecord& record) override
    {
        m_buffer = buffer;
        m_record = &record;
        record.Begin();
        return 0;
    }
    int Write(const std::uint8_t*, std::size_t, platform::CIoRecord&) override { return ENOTSUP; }
    int Control(std::uint32_t, const void*, std::size_t, void*, std::size_t, std::size_t&) override
    {
        return ENOTSUP;
    }
    void CancelIo() override {}

private:
    const Ondel::USB::PortSlot& m_slot;
    bool& m_sound;
    std::uint8_t* m_buffer = nullptr;
    platform::CIoRecord* m_record = nullptr;
};

TEST(PortSlot, AHandleStillOpenWhenTheSlotGoesEndsItsReadIntoLiveRecords)
{
    // Declared outside the block because the handle's destructor writes to it while the slot goes.
    // It starts false, so a destructor that never ran fails the test as well.
    bool sound = false;
    {
        auto slot = std::make_unique<Ondel::USB::PortSlot>(0);
        slot->handle = std::make_unique<CReadOnClose>(*slot, sound);
        ASSERT_EQ(
            slot->handle->Read(slot->readBuffer.get(), Ondel::USB::kSlotBufferSize, slot->readOverlapped), 0);
        // Members go in the reverse order of their declaration: the handle must come after everything it
        // may still complete into (under the address sanitizer the read above shows it as well).
        const auto* handle = reinterpret_cast<const char*>(&slot->handle);
        // Members declared later lie at higher addresses, so a handle above each of these is
        // declared after them and destroyed before them.
        for (const void* member :
             {static_cast<const void*>(&slot->readOverlapped),
              static_cast<const void*>(&slot->writeOverlapped), static_cast<const void*>(&slot->readBuffer),
              static_cast<const void*>(&slot->writeBuffer), static_cast<const void*>(&slot->reportMutex),
              static_cast<const void*>(&slot->writeDone)})
            EXPECT_GT(handle, static_cast<const char*>(member));
    }
    EXPECT_TRUE(sound);
}

TEST(UsbResultText, FixedTextsAndSystemMessages)
{
    // Codes without a text of their own give "Unknown result", even next to ones that have one: 34
    // and 36 do, 35 does not. For codes 1, 7 and 8 the system's message for the detail follows the
    // text; with detail 0 nothing follows the colon, as the last row shows.
    const struct
    {
        UsbResult result;
        std::string text;
    } cases[] = {
        {{0, 0}, "Success"},
        {{2, 0}, "Device already opened by another application"},
        {{5, 0}, "Unable to start an async bulk read: A read already sent out"},
        {{11, 0}, "No matching overlapped structure"},
        {{12, 0}, "Undefined product type"},
        {{33, 0}, "Unknown error"},
        {{20, 0}, "Unknown result"},
        {{32, 0}, "Unknown result"},
        {{34, 0}, "Unknown result"},
        {{36, 0}, "Unknown result"},
        {{35, 0},
         "Not permitted to open the device: install the udev rule 70-velmar-varud.rules (see README) "
         "and plug the instrument in again"},
        {{1, ENOENT}, std::string("Unable to open device: ") + std::strerror(ENOENT)},
        {{8, EPIPE}, std::string("Bulk pipe write failed: ") + std::strerror(EPIPE)},
        {{7, 0}, "Bulk pipe read failed: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResultText(c.result), c.text) << c.result.code;
}

TEST(UsbResultText, FreshResultAndExceptionHoldNone)
{
    // A result nobody has set is 34, not 0, so it cannot pass for a success.
    EXPECT_EQ(UsbResult{}.code, 34u);
    EXPECT_EQ(UsbResult{}.detail, 0u);
    const XUSBException e;
    EXPECT_EQ(e.GetResult().code, 34u);
    const XUSBException copy = XUSBException(8, 31);
    EXPECT_EQ(copy.GetResult(), (UsbResult{8, 31}));
}

TEST(DeviceDescription, ConstructionValuesAndTheEmptyOne)
{
    const CDeviceDescription d(3);
    EXPECT_EQ(d.GetSlotIndex(), 3);
    // Kinds not yet set read -1, which differs from the valid kind 0; the empty description reads
    // 0 for them instead.
    EXPECT_EQ(d.GetInterfaceKind(), -1);
    EXPECT_EQ(d.GetProductType(), -1);
    EXPECT_EQ(d.GetMaxFrameSize(), 0u);
    EXPECT_FALSE(d.GetExcluded());

    const CDeviceDescription& empty = CDeviceDescription::Empty();
    // 255 means no slot: a stream that is not attached to a device reports the same index.
    EXPECT_EQ(empty.GetSlotIndex(), 255);
    EXPECT_EQ(empty.GetInterfaceKind(), 0);
    EXPECT_EQ(empty.GetProductType(), 0);
    EXPECT_EQ(empty.GetVersion(), 0);
    EXPECT_EQ(empty.GetProduct(), "");
}

TEST(DeviceDescription, DescribeNamesTheKinds)
{
    const struct
    {
        std::int32_t interfaceKind;
        std::uint16_t imageKind;
        std::uint16_t buildType;
        const char* names[3];  // of the interface kind, the image kind and the build type
    } rows[] = {
        {7, 4, 2, {"Unknown (7)", "Update", "Unknown (2)"}},
        {2, 1, 1, {"DSP Monitor", "Test", "Debug"}},
    };
    CDeviceDescription d(0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.interfaceKind);
        d.SetInterfaceKind(row.interfaceKind);
        d.SetImageKind(row.imageKind);
        d.SetBuildType(row.buildType);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(d.Describe()[i], row.names[i]);
    }
}

TEST(DeviceFilter, MatchesProductAndInterfaceKind)
{
    CDeviceDescription instrument(0);
    instrument.SetProductType(32);
    instrument.SetInterfaceKind(0);
    CDeviceDescription failedKind(1);
    failedKind.SetProductType(32);
    failedKind.SetInterfaceKind(0xFFFF);

    EXPECT_TRUE(DeviceFilter(32, 0).Matches(instrument));
    // The product is the same, 32, but kind 0xFFFF is not 0: both conditions have to hold.
    EXPECT_FALSE(DeviceFilter(32, 0).Matches(failedKind));
    // -2 takes any value, here even the kind 0xFFFF.
    EXPECT_TRUE(DeviceFilter(-2, -2).Matches(failedKind));
    EXPECT_FALSE(DeviceFilter(31, -2).Matches(instrument));
    // The products are alternatives: 31 alone would refuse the instrument, and adding 32 lets it
    // through.
    DeviceFilter several(31, 0);
    several.products.push_back(32);
    EXPECT_TRUE(several.Matches(instrument));

    // A serial names one instrument; empty takes any.
    instrument.SetSerialNumber("VV-000002");
    DeviceFilter named(32, 0);
    named.serial = "VV-000002";
    EXPECT_TRUE(named.Matches(instrument));
    named.serial = "VV-000001";
    EXPECT_FALSE(named.Matches(instrument));
}

TEST(USBDeviceDriverList, KeepsTheOrderOfListing)
{
    CUSBDeviceDriverList list;
    list.Add("a");
    list.Add("b");
    list.Add("c");
    list.SetInterfaceClass(list.IndexOf("b"), "{class}");
    EXPECT_EQ(list.IndexOf("c"), 2);
    // An absent path gives 0, which is also the index of "a"; Contains tells the two apart.
    EXPECT_EQ(list.IndexOf("absent"), 0);
    EXPECT_TRUE(list.Contains("b"));
    EXPECT_FALSE(list.Contains("B"));  // byte for byte
    EXPECT_EQ(list.At(1).interfaceClass, "{class}");
    list.Remove("b");
    EXPECT_EQ(list.Count(), 2);
    // Removing closes the gap, so "c" moves from index 2 to 1 and an index taken before a removal
    // may no longer fit.
    EXPECT_EQ(list.At(1).path, "c");
    list.Remove("absent");
    EXPECT_EQ(list.Count(), 2);
}

TEST(NextWriteId, CountsUpAndStaysNonNegativeWhenItWraps)
{
    // The counter is shared by the whole process, so the test sets its start and puts it back to 0
    // at the end.
    SetNextWriteId(0);
    EXPECT_EQ(NextWriteId(), 0);
    EXPECT_EQ(NextWriteId(), 1);
    EXPECT_EQ(NextWriteId(), 2);
    SetNextWriteId(std::numeric_limits<std::int32_t>::max() - 1);
    EXPECT_EQ(NextWriteId(), std::numeric_limits<std::int32_t>::max() - 1);
    EXPECT_EQ(NextWriteId(), std::numeric_limits<std::int32_t>::max());
    // After 2147483647 comes 0, not a negative number, which keeps ids apart from the -1 of an
    // event that has no write id.
    EXPECT_EQ(NextWriteId(), 0);
    SetNextWriteId(0);
}

TEST(WakeUpFrame, IsTheCtrlVersionQuery)
{
    // Written out byte by byte, so the check does not depend on the code that builds frames.
    const std::uint8_t expected[18] = {0, 0, 0, 0x12, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0x47, 0xD3};
    const auto frame = WakeUpFrame();
    EXPECT_EQ(0, std::memcmp(frame.data(), expected, sizeof expected));
}

// Notes which handler took an event; skips when asked to.
class CNamedHandler : public wxEvtHandler
{
public:
    CNamedHandler(std::string name, std::vector<std::string>& seen, bool skip) : m_name(std::move(name))
    {
        Bind(wxEventTypeTag<wxEvent>(EVT_USB_DEVICE_ARRIVED), [this, &seen, skip](wxEvent& e) {
            seen.push_back(m_name + ":" + std::to_string(e.GetId()));
            e.Skip(skip);
        });
    }

private:
    std::string m_name;
};

TEST(EventHandlerEx, ChainRunsFromTheNewestHandlerToTheOwner)
{
    std::vector<std::string> seen;
    CNamedHandler window("window", seen, false);
    CNamedHandler port("port", seen, true);
    CNamedHandler stream("stream", seen, true);
    Ondel::CEventHandlerEx factory(-1);
    // The target is the end of the chain and each Attach goes in front: stream, then port, then
    // window. The first two skip, so the event reaches the window.
    factory.SetTarget(&window);
    factory.Attach(&port);
    factory.Attach(&stream);
    EXPECT_EQ(factory.GetTarget(), &stream);

    Ondel::USB::CEvent event(EVT_USB_DEVICE_ARRIVED, 5, 0, &factory);
    factory.Post(event);
    // The handlers are reached through the event loop, so it has to be pumped before the list is
    // compared.
    ASSERT_TRUE(test::PumpUntil([&] { return seen.size() >= 3; }));
    // The number is the event's id, -1, and not the 5 given to its constructor.
    EXPECT_EQ(seen, (std::vector<std::string>{"stream:-1", "port:-1", "window:-1"}));

    // Taking the newest out makes the port the start again; a stranger is not found.
    EXPECT_TRUE(factory.Detach(&stream));
    EXPECT_EQ(factory.GetTarget(), &port);
    EXPECT_FALSE(factory.Detach(&stream));
    // A detached handler keeps no link into the chain, so it cannot pass events on to it.
    EXPECT_EQ(stream.GetNextHandler(), nullptr);
    seen.clear();
    factory.Post(event);
    ASSERT_TRUE(test::PumpUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"port:-1", "window:-1"}));

    // A handler in the middle leaves its neighbours linked.
    factory.Attach(&stream);
    // The chain is stream, port, window again; with port gone, the links between stream and window
    // must agree in both directions.
    EXPECT_TRUE(factory.Detach(&port));
    EXPECT_EQ(stream.GetNextHandler(), &window);
    EXPECT_EQ(window.GetPreviousHandler(), &stream);
    factory.Detach(&stream);
}

TEST(UsbEvents, ClonesOwnTheirData)
{
    std::uint8_t bytes[3] = {1, 2, 3};
    CIOEvent event(EVT_USB_STREAM_READ, 0, 4);
    event.SetData(bytes, 3);
    event.SetLength(3);
    event.SetResult({7, 5});
    std::unique_ptr<wxEvent> clone(event.Clone());
    // Changing the source after cloning shows that the clone does not point into the caller's
    // buffer: it still reads 1, not 9. A queued event may be handled long after that buffer is
    // gone.
    bytes[0] = 9;
    // The cast fails if Clone made a plain base event, which would have lost data, length and
    // result.
    auto* copy = dynamic_cast<CIOEvent*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetData()[0], 1);
    EXPECT_EQ(copy->GetLength(), 3u);
    EXPECT_EQ(copy->GetIndex(), 4);
    EXPECT_EQ(copy->GetResult(), (UsbResult{7, 5}));
    // No write id was set, so the clone carries the default.
    EXPECT_EQ(copy->GetWriteId(), -1);
}

}  // namespace
