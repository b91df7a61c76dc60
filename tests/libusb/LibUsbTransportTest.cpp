// The libusb transport against the simulated instrument on an emulated bus (umockdev): listing, opening,
// control transfers, frames both ways, interrupt records, zero-length packets, close and unplug, all
// through libusb for real.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/usb/InterfaceClasses.h"
#include "platform/usb/LibUsbError.h"
#include "platform/usb/LibUsbTransport.h"
#include "protocol/ctrl/CtrlMessages.h"
#include "sim/Identity.h"
#include "tests/libusb/LibUsbLink.h"
#include "tests/libusb/TransportListener.h"
#include "tests/libusb/UmockdevInstrument.h"
#include "tests/protocol/Recorders.h"

namespace {

using namespace std::chrono_literals;
using platform::usb::CLibUsbTransport;
using platform::usb::IUsbDevice;
using platform::usb::SetupPacket;

sim::InstrumentConfig Config()
{
    sim::InstrumentConfig config;
    config.interruptInterval = sim::Duration(20000);  // a record every 20 ms
    config.rebootDelay = sim::Duration(50000);
    return config;
}

// Interrupt records as the transport delivers them.
struct RecordLog
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::uint8_t>> records;
    int error = 0;

    platform::usb::InterruptRecord Callback()
    {
        return [this](int e, const std::uint8_t* data, std::size_t length) {
            std::lock_guard lock(mutex);
            if (e != 0)
                error = e;
            else
                records.emplace_back(data, data + length);
            changed.notify_all();
        };
    }
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, done);
    }
};

template <class Msg>
void Send(Msg& msg)
{
    std::vector<std::uint8_t> buffer(64 * 1024);
    CBitStream stream(buffer.data(), static_cast<std::uint32_t>(buffer.size() * 8));
    msg.Write(stream);
    msg.GetProtocol()->Send(stream);
}

class LibUsbTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus_.WaitForBus(true, 5s));
        transport_ = std::make_unique<CLibUsbTransport>();
        ASSERT_EQ(transport_->InitError(), 0);
        transport_->Start(listener_);
        ASSERT_TRUE(listener_.WaitForArrivals(1));
    }
    void TearDown() override
    {
        device_.reset();
        transport_.reset();  // libusb goes before the testbed
    }

    int OpenFirst() { return transport_->Open(listener_.Arrivals().front().path, device_); }
    int VendorIn(std::uint8_t request, std::uint16_t length, std::vector<std::uint8_t>& data)
    {
        data.assign(length, 0);
        std::size_t got = 0;
        const int error = device_->Control({0xC0, request, 0, 0, length}, data.data(), got, 1000);
        data.resize(got);
        return error;
    }

    test::CUmockdevInstrument bus_{Config()};  // first: outlives libusb
    test::CTransportListener listener_;
    RecordLog interrupts_;  // before the device: its pipe reports into it until the device is closed
    std::unique_ptr<CLibUsbTransport> transport_;
    std::unique_ptr<IUsbDevice> device_;
};

TEST_F(LibUsbTransportTest, ListsTheInstrumentWithItsIdentity)
{
    const auto arrivals = listener_.Arrivals();
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].path, bus_.DevNode());
    EXPECT_EQ(arrivals[0].path, "/dev/bus/usb/001/002");
    EXPECT_EQ(arrivals[0].vendorId, platform::usb::kMakerVendorId);
    EXPECT_EQ(arrivals[0].productId, sim::kProductId);
    EXPECT_EQ(arrivals[0].bcdDevice, sim::kBcdDevice);
    EXPECT_EQ(arrivals[0].interfaceClasses, std::vector<std::uint8_t>{0xFF});
    EXPECT_EQ(platform::usb::InterfaceClassOf(arrivals[0]), platform::usb::kClassGeneric);
}

TEST_F(LibUsbTransportTest, ControlTransfersReachTheInstrument)
{
    ASSERT_EQ(OpenFirst(), 0);
    std::uint8_t descriptor[18] = {};
    std::size_t got = 0;
    ASSERT_EQ(device_->Control({0x80, 6, 0x0100, 0, 18}, descriptor, got, 1000), 0);
    ASSERT_EQ(got, 18u);
    EXPECT_EQ(descriptor[8] | (descriptor[9] << 8), sim::kVendorId);
    EXPECT_EQ(descriptor[10] | (descriptor[11] << 8), sim::kProductId);

    std::vector<std::uint8_t> data;
    ASSERT_EQ(VendorIn(sim::kReqVersion, 2, data), 0);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0] | (data[1] << 8), Config().osVersion);
    ASSERT_EQ(VendorIn(sim::kReqMaxFrameSize, 4, data), 0);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24), sim::kDefaultMaxFrameSize);

    std::uint8_t text[255] = {};
    ASSERT_EQ(device_->Control({0x80, 6, 0x0300 + sim::kStringProduct, 0x0409, 255}, text, got, 1000), 0);
    std::string product;
    for (std::size_t i = 2; i + 1 < got; i += 2)
        product += static_cast<char>(text[i]);
    EXPECT_EQ(product, sim::kProduct);

    // A request the instrument does not know stalls.
    EXPECT_EQ(VendorIn(0x77, 2, data), EPIPE);
}

TEST_F(LibUsbTransportTest, FramesTravelBothWaysAndInterruptRecordsArrive)
{
    ASSERT_EQ(OpenFirst(), 0);
    ASSERT_EQ(device_->StartInterrupt(sim::kEndpointInterruptIn, 16, interrupts_.Callback()), 0);

    test::CLibUsbLink link(*device_);
    test::CCtrlRecorder ctrl(&link);
    link.Register(&ctrl);
    for (int i = 0; i < 3; ++i) {
        Tavik::Protocol::Ctrl::CQryVersion query(&ctrl);
        Send(query);
        ASSERT_EQ(link.LastSendError(), 0);
        ASSERT_TRUE(link.Receive());
    }
    ASSERT_EQ(ctrl.log.calls.size(), 3u);
    EXPECT_EQ(ctrl.log.calls.back(), "OnRpyVersion");
    EXPECT_EQ(ctrl.log.Last<Tavik::Protocol::Ctrl::CRpyVersion>()->mode, 0);  // the OS runs

    ASSERT_TRUE(interrupts_.WaitFor([&] { return interrupts_.records.size() >= 2; }));
    std::lock_guard lock(interrupts_.mutex);
    for (const auto& record : interrupts_.records) {
        ASSERT_EQ(record.size(), 16u);
        EXPECT_EQ(record[0], 'V');
    }
    EXPECT_EQ(interrupts_.error, 0);
}

TEST_F(LibUsbTransportTest, FramesOfWholePacketsEndWithAZeroLengthPacket)
{
    ASSERT_EQ(OpenFirst(), 0);
    test::CLibUsbLink link(*device_);
    // High speed: bulk packets of 512 bytes.
    const struct
    {
        std::size_t length;
        bool zeroPacket;
    } cases[] = {{18, false},  {511, false},   {512, true},  {513, false},
                 {1024, true}, {49151, false}, {49152, true}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> block(c.length, 0x5A);  // not a frame: the instrument drops it
        ASSERT_EQ(link.Write(block.data(), block.size()), 0) << c.length;
        const test::UsbfsCounters counters = bus_.Counters();
        EXPECT_EQ(counters.lastBulkOutLength, c.length);
        EXPECT_EQ(counters.lastBulkOutZeroPacket, c.zeroPacket) << c.length;
    }
    // The instrument still answers afterwards.
    test::CCtrlRecorder ctrl(&link);
    link.Register(&ctrl);
    Tavik::Protocol::Ctrl::CQryVersion query(&ctrl);
    Send(query);
    EXPECT_TRUE(link.Receive());
}

TEST_F(LibUsbTransportTest, CloseCancelsTheOutstandingTransfers)
{
    ASSERT_EQ(OpenFirst(), 0);
    ASSERT_EQ(device_->StartInterrupt(sim::kEndpointInterruptIn, 16, interrupts_.Callback()), 0);
    std::vector<std::uint8_t> buffer(49152);
    std::mutex mutex;
    int readError = -1;
    ASSERT_EQ(device_->SubmitBulkIn(sim::kEndpointBulkIn, buffer.data(), buffer.size(),
                                    [&](int e, std::size_t) {
                                        std::lock_guard lock(mutex);
                                        readError = e;
                                    }),
              0);
    device_->Close();  // returns once every completion has run
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(readError, ECANCELED);
    }
    EXPECT_EQ(interrupts_.error, ECANCELED);
    EXPECT_NE(
        device_->SubmitBulkIn(sim::kEndpointBulkIn, buffer.data(), buffer.size(), [](int, std::size_t) {}),
        0);

    // The device can be opened again at once.
    device_.reset();
    EXPECT_EQ(OpenFirst(), 0);
}

TEST_F(LibUsbTransportTest, CancelBulkEndsTheReadButKeepsTheDevice)
{
    ASSERT_EQ(OpenFirst(), 0);
    test::CLibUsbLink link(*device_);
    device_->CancelBulk(test::CLibUsbLink::kBulkIn);
    ASSERT_TRUE(link.WaitForReadEnd());
    EXPECT_EQ(link.ReadError(), ECANCELED);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(VendorIn(sim::kReqVersion, 2, data), 0);
}

TEST_F(LibUsbTransportTest, UnplugEndsTransfersAndReportsTheRemovalAndAReplugArrivesAnew)
{
    ASSERT_EQ(OpenFirst(), 0);
    const std::string firstPath = listener_.Arrivals().front().path;
    ASSERT_EQ(device_->StartInterrupt(sim::kEndpointInterruptIn, 16, interrupts_.Callback()), 0);
    {
        test::CLibUsbLink link(*device_);
        bus_.Unplug();
        ASSERT_TRUE(link.WaitForReadEnd());
        EXPECT_EQ(link.ReadError(), ENODEV);
        ASSERT_TRUE(interrupts_.WaitFor([&] { return interrupts_.error != 0; }));
        EXPECT_EQ(interrupts_.error, ENODEV);
        ASSERT_TRUE(listener_.WaitForRemovals(1));
        EXPECT_EQ(listener_.Removals().front(), firstPath);

        const std::uint8_t frame[18] = {};
        EXPECT_EQ(link.Write(frame, sizeof frame), ENODEV);
        std::vector<std::uint8_t> data;
        EXPECT_EQ(VendorIn(sim::kReqVersion, 2, data), ENODEV);
    }
    device_.reset();
    EXPECT_EQ(transport_->Open(firstPath, device_), ENODEV);

    bus_.Plug();
    ASSERT_TRUE(listener_.WaitForArrivals(2));
    const std::string secondPath = listener_.Arrivals().back().path;
    EXPECT_NE(secondPath, firstPath);  // the host numbers the device anew
    ASSERT_EQ(transport_->Open(secondPath, device_), 0);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(VendorIn(sim::kReqVersion, 2, data), 0);
}

TEST_F(LibUsbTransportTest, ARebootIntoTheUpdateFirmwareIsARemovalAndAnArrival)
{
    ASSERT_EQ(OpenFirst(), 0);
    {
        test::CLibUsbLink link(*device_);
        test::CCtrlRecorder ctrl(&link);
        link.Register(&ctrl);
        Tavik::Protocol::Ctrl::CReqReboot reboot(&ctrl);
        reboot.mode = 4;
        Send(reboot);
        ASSERT_TRUE(listener_.WaitForRemovals(1));
        ASSERT_TRUE(link.WaitForReadEnd());
    }
    device_.reset();
    ASSERT_TRUE(listener_.WaitForArrivals(2));
    ASSERT_EQ(transport_->Open(listener_.Arrivals().back().path, device_), 0);
    std::vector<std::uint8_t> data;
    ASSERT_EQ(VendorIn(sim::kReqImageKind, 2, data), 0);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0] | (data[1] << 8), sim::kImageKindUpdate);
}

TEST_F(LibUsbTransportTest, ADeviceHeldByAnotherProgramIsBusy)
{
    bus_.WithInstrument(
        [](sim::CInstrument& instrument) { instrument.SetFaults({{sim::FaultKind::HeldOpen}}); });
    EXPECT_EQ(OpenFirst(), EBUSY);
    bus_.WithInstrument([](sim::CInstrument& instrument) { instrument.SetFaults({}); });
    EXPECT_EQ(OpenFirst(), 0);
}

TEST_F(LibUsbTransportTest, OpeningAnAbsentPathFails)
{
    EXPECT_EQ(transport_->Open("/dev/bus/usb/001/099", device_), ENODEV);
}

TEST(LibUsbBoundDriverTest, ABoundKernelDriverIsDetachedForTheClaim)
{
    test::CUmockdevInstrument bus(Config(), true);
    ASSERT_TRUE(bus.WaitForBus(true, 5s));
    test::CTransportListener listener;
    CLibUsbTransport transport;
    transport.Start(listener);
    ASSERT_TRUE(listener.WaitForArrivals(1));
    std::unique_ptr<IUsbDevice> device;
    ASSERT_EQ(transport.Open(listener.Arrivals().front().path, device), 0);
    EXPECT_EQ(bus.Counters().driverDetaches, 1);
    device.reset();
    transport.Stop();
}

// Where libusb has no hot-plug support the transport compares device lists; Rescan does it at once.
TEST(LibUsbWithoutHotplugTest, ComparingDeviceListsFindsArrivalsAndRemovals)
{
    test::CUmockdevInstrument bus(Config());
    ASSERT_TRUE(bus.WaitForBus(true, 5s));
    test::CTransportListener listener;
    CLibUsbTransport transport(platform::usb::kMakerVendorId, false);
    ASSERT_FALSE(transport.HasHotplug());
    transport.Start(listener);
    ASSERT_EQ(listener.Arrivals().size(), 1u);  // the devices present, before Start returns
    const std::string first = listener.Arrivals().front().path;
    EXPECT_EQ(first, bus.DevNode());

    bus.Unplug();
    ASSERT_TRUE(bus.WaitForBus(false, 5s));
    transport.Rescan();
    ASSERT_TRUE(listener.WaitForRemovals(1));
    EXPECT_EQ(listener.Removals().front(), first);

    bus.Plug();
    ASSERT_TRUE(bus.WaitForBus(true, 5s));
    transport.Rescan();
    ASSERT_TRUE(listener.WaitForArrivals(2));
    EXPECT_NE(listener.Arrivals().back().path, first);
    std::unique_ptr<IUsbDevice> device;
    EXPECT_EQ(transport.Open(listener.Arrivals().back().path, device), 0);
    device.reset();
    transport.Stop();
}

// "Not permitted" and "held by another program" stay apart.
TEST(LibUsbErrorTest, LibUsbErrorsBecomeTheTransportsErrnoValues)
{
    const struct
    {
        int libusb;
        int errnoValue;
    } cases[] = {
        {LIBUSB_SUCCESS, 0},
        {5, 0},  // a byte count
        {LIBUSB_ERROR_ACCESS, EACCES},
        {LIBUSB_ERROR_BUSY, EBUSY},
        {LIBUSB_ERROR_NO_DEVICE, ENODEV},
        {LIBUSB_ERROR_NOT_FOUND, ENODEV},
        {LIBUSB_ERROR_PIPE, EPIPE},
        {LIBUSB_ERROR_TIMEOUT, ETIMEDOUT},
        {LIBUSB_ERROR_IO, EIO},
        {LIBUSB_ERROR_OVERFLOW, EIO},
        {LIBUSB_ERROR_OTHER, EIO},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::usb::ErrnoOfLibUsbError(c.libusb), c.errnoValue) << c.libusb;

    EXPECT_EQ(platform::usb::ErrnoOfTransferStatus(LIBUSB_TRANSFER_COMPLETED), 0);
    EXPECT_EQ(platform::usb::ErrnoOfTransferStatus(LIBUSB_TRANSFER_CANCELLED), ECANCELED);
    EXPECT_EQ(platform::usb::ErrnoOfTransferStatus(LIBUSB_TRANSFER_NO_DEVICE), ENODEV);
    EXPECT_EQ(platform::usb::ErrnoOfTransferStatus(LIBUSB_TRANSFER_STALL), EPIPE);
    EXPECT_EQ(platform::usb::ErrnoOfTransferStatus(LIBUSB_TRANSFER_TIMED_OUT), ETIMEDOUT);
    EXPECT_EQ(platform::usb::ErrnoOfTransferStatus(LIBUSB_TRANSFER_OVERFLOW), EIO);
}

}  // namespace
