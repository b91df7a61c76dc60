// The libusb transport against the simulated instrument on an emulated bus (umockdev), all through libusb
// for real: the transport contract on this bus (tests/platform/UsbTransportContract.cpp), and what is
// libusb's own: device nodes as paths, zero-length packets, reboots seen through hot-plug, a bound kernel
// driver, libusb without hot-plug, and libusb's error codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/usb/InterfaceClasses.h"
#include "platform/usb/LibUsbError.h"
#include "platform/usb/LibUsbTransport.h"
#include "protocol/ctrl/CtrlMessages.h"
#include "sim/Identity.h"
#include "tests/libusb/UmockdevBus.h"
#include "tests/platform/UsbTransportContract.h"
#include "tests/protocol/Recorders.h"
#include "tests/support/SendMessage.h"
#include "tests/usb/DeviceLink.h"
#include "tests/usb/TransportListener.h"

namespace {

using namespace std::chrono_literals;
using platform::usb::CLibUsbTransport;
using platform::usb::IUsbDevice;
using test::UsbTransportContract;

INSTANTIATE_TEST_SUITE_P(Bus, UsbTransportContract, test::BusOf<test::CUmockdevBus>("LibUsb"));

class LibUsbTransportTest : public test::CTransportFixture
{
protected:
    void SetUp() override { StartOn(std::make_unique<test::CUmockdevBus>()); }
    test::CUmockdevInstrument& Instrument() { return *static_cast<test::CUmockdevBus&>(*m_bus).instrument; }
};

// The first device on bus 1 after its root hub.
TEST_F(LibUsbTransportTest, TheInstrumentsPathIsItsDeviceNode)
{
    const auto arrivals = m_listener.Arrivals();
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].path, Instrument().DevNode());
    EXPECT_EQ(arrivals[0].path, "/dev/bus/usb/001/002");
}

TEST_F(LibUsbTransportTest, FramesOfWholePacketsEndWithAZeroLengthPacket)
{
    ASSERT_EQ(OpenFirst(), 0);
    test::CDeviceLink link(*m_device);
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
        const test::UsbfsCounters counters = Instrument().Counters();
        EXPECT_EQ(counters.lastBulkOutLength, c.length);
        EXPECT_EQ(counters.lastBulkOutZeroPacket, c.zeroPacket) << c.length;
    }
    // The instrument still answers afterwards.
    test::CCtrlRecorder ctrl(&link);
    link.Register(&ctrl);
    Tavik::Protocol::Ctrl::CQryVersion query(&ctrl);
    test::SendMessage(query);
    EXPECT_TRUE(link.Receive());
}

TEST_F(LibUsbTransportTest, ARebootIntoTheUpdateFirmwareIsARemovalAndAnArrival)
{
    ASSERT_EQ(OpenFirst(), 0);
    {
        test::CDeviceLink link(*m_device);
        test::CCtrlRecorder ctrl(&link);
        link.Register(&ctrl);
        Tavik::Protocol::Ctrl::CReqReboot reboot(&ctrl);
        reboot.mode = 4;
        test::SendMessage(reboot);
        ASSERT_TRUE(m_listener.WaitForRemovals(1));
        ASSERT_TRUE(link.WaitForReadEnd());
    }
    m_device.reset();
    ASSERT_TRUE(m_listener.WaitForArrivals(2));
    ASSERT_EQ(m_bus->Transport().Open(m_listener.Arrivals().back().path, m_device), 0);
    std::vector<std::uint8_t> data;
    ASSERT_EQ(VendorIn(sim::kReqImageKind, 2, data), 0);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0] | (data[1] << 8), sim::kImageKindUpdate);
}

TEST(LibUsbBoundDriverTest, ABoundKernelDriverIsDetachedForTheClaim)
{
    // Declared before the transport, so that it is destroyed after it: libusb must be gone before
    // the testbed is.
    test::CUmockdevInstrument bus(test::QuickConfig(), true);
    ASSERT_TRUE(bus.WaitForBus(true, 5s));
    test::CTransportListener listener;
    CLibUsbTransport transport;
    transport.Start(listener);
    ASSERT_TRUE(listener.WaitForArrivals(1));
    std::unique_ptr<IUsbDevice> device;
    ASSERT_EQ(transport.Open(listener.Arrivals().front().path, device), 0);
    // The counters belong to the instrument's node, so this sees the detach request that really
    // arrived there, once for one open.
    EXPECT_EQ(bus.Counters().driverDetaches, 1);
    // The device handle is released while the transport is still running, then the transport is
    // stopped.
    device.reset();
    transport.Stop();
}

// Where libusb has no hot-plug support the transport compares device lists; Rescan does it at once.
TEST(LibUsbWithoutHotplugTest, ComparingDeviceListsFindsArrivalsAndRemovals)
{
    test::CUmockdevInstrument bus(test::QuickConfig());
    ASSERT_TRUE(bus.WaitForBus(true, 5s));
    test::CTransportListener listener;
    // The second argument turns hot-plug off even where libusb has it, which brings the list
    // comparison under test.
    CLibUsbTransport transport(platform::usb::kMakerVendorId, false);
    ASSERT_FALSE(transport.HasHotplug());
    transport.Start(listener);
    ASSERT_EQ(listener.Arrivals().size(), 1u);  // the devices present, before Start returns
    const std::string first = listener.Arrivals().front().path;
    EXPECT_EQ(first, bus.DevNode());

    bus.Unplug();
    // The testbed changes on another thread, so Rescan has to wait for it; a scan made too early
    // would still list the device and report no removal.
    ASSERT_TRUE(bus.WaitForBus(false, 5s));
    transport.Rescan();
    ASSERT_TRUE(listener.WaitForRemovals(1));
    EXPECT_EQ(listener.Removals().front(), first);

    bus.Plug();
    ASSERT_TRUE(bus.WaitForBus(true, 5s));
    transport.Rescan();
    ASSERT_TRUE(listener.WaitForArrivals(2));
    // Each stay on the bus takes the next device number: the first path ends in 002, this one in
    // 003.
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
    // Codes without an errno of their own fall together as EIO, and NOT_FOUND counts as a device
    // that is gone.
    for (const auto& c : cases)
        EXPECT_EQ(platform::usb::ErrnoOfLibUsbError(c.libusb), c.errnoValue) << c.libusb;

    // Transfer statuses need a mapping of their own because they are not negative:
    // LIBUSB_TRANSFER_NO_DEVICE is 5, which ErrnoOfLibUsbError would take for a byte count and
    // turn into success.
    EXPECT_EQ(platform::usb::ErrnoOfTransferStatus(LIBUSB_TRANSFER_COMPLETED), 0);
    EXPECT_EQ(platform::usb::ErrnoOfTransferStatus(LIBUSB_TRANSFER_CANCELLED), ECANCELED);
    EXPECT_EQ(platform::usb::ErrnoOfTransferStatus(LIBUSB_TRANSFER_NO_DEVICE), ENODEV);
    EXPECT_EQ(platform::usb::ErrnoOfTransferStatus(LIBUSB_TRANSFER_STALL), EPIPE);
    EXPECT_EQ(platform::usb::ErrnoOfTransferStatus(LIBUSB_TRANSFER_TIMED_OUT), ETIMEDOUT);
    EXPECT_EQ(platform::usb::ErrnoOfTransferStatus(LIBUSB_TRANSFER_OVERFLOW), EIO);
}

}  // namespace
