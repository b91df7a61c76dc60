// The transport contract's cases, run over every bus that instantiates the suite.
#include "tests/platform/UsbTransportContract.h"

#include <cerrno>

#include "platform/usb/InterfaceClasses.h"
#include "protocol/ctrl/CtrlMessages.h"
#include "sim/Identity.h"
#include "tests/protocol/Recorders.h"
#include "tests/support/SendMessage.h"
#include "tests/usb/DeviceLink.h"

namespace test {
namespace {

namespace Ctrl = Tavik::Protocol::Ctrl;

// The tool's version query, as raw bytes: a frame of 18 bytes on protocol 7.
const std::uint8_t kQryVersion[18] = {0, 0, 0, 0x12, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0x47, 0xD3};

TEST_P(UsbTransportContract, ListsTheInstrumentWithItsIdentity)
{
    const auto arrivals = m_listener.Arrivals();
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].vendorId, platform::usb::kMakerVendorId);
    EXPECT_EQ(arrivals[0].productId, sim::kProductId);
    EXPECT_EQ(arrivals[0].bcdDevice, sim::kBcdDevice);
    EXPECT_EQ(arrivals[0].interfaceClasses, std::vector<std::uint8_t>{0xFF});
    EXPECT_EQ(platform::usb::InterfaceClassOf(arrivals[0]), platform::usb::kClassGeneric);
}

TEST_P(UsbTransportContract, NoticesTheInstrumentLeaveAndComeBack)
{
    const std::string first = FirstPath();
    m_bus->Unplug();
    m_bus->Sync();
    ASSERT_TRUE(m_listener.WaitForRemovals(1));
    EXPECT_EQ(m_listener.Removals().front(), first);

    m_bus->Plug();
    m_bus->Sync();
    ASSERT_TRUE(m_listener.WaitForArrivals(2));
    EXPECT_EQ(m_listener.Arrivals().back().productId, sim::kProductId);
}

TEST_P(UsbTransportContract, ControlTransfersReachTheInstrument)
{
    ASSERT_EQ(OpenFirst(), 0);
    std::uint8_t descriptor[18] = {};
    std::size_t got = 0;
    ASSERT_EQ(m_device->Control({0x80, 6, 0x0100, 0, 18}, descriptor, got, 1000), 0);
    ASSERT_EQ(got, 18u);
    EXPECT_EQ(descriptor[8] | (descriptor[9] << 8), sim::kVendorId);
    EXPECT_EQ(descriptor[10] | (descriptor[11] << 8), sim::kProductId);

    std::vector<std::uint8_t> data;
    ASSERT_EQ(VendorIn(sim::kReqVersion, 2, data), 0);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0] | (data[1] << 8), QuickConfig().osVersion);
    ASSERT_EQ(VendorIn(sim::kReqMaxFrameSize, 4, data), 0);
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24), sim::kDefaultMaxFrameSize);

    std::uint8_t text[255] = {};
    ASSERT_EQ(m_device->Control({0x80, 6, 0x0300 + sim::kStringProduct, 0x0409, 255}, text, got, 1000), 0);
    std::string product;
    for (std::size_t i = 2; i + 1 < got; i += 2)
        product += static_cast<char>(text[i]);
    EXPECT_EQ(product, sim::kProduct);

    // Requests the instrument does not know stall.
    for (std::uint8_t unknown : {0x77, 200})
        EXPECT_EQ(VendorIn(unknown, 2, data), EPIPE) << int(unknown);
}

// Bulk transfers raw, then frames through the tool's end of the link, and interrupt records meanwhile.
TEST_P(UsbTransportContract, FramesTravelBothWaysAndInterruptRecordsArrive)
{
    ASSERT_EQ(OpenFirst(), 0);
    ASSERT_EQ(m_device->StartInterrupt(sim::kEndpointInterruptIn, 16, m_interrupts.Callback()), 0);

    std::vector<std::uint8_t> buffer(49152);
    CTransferWaiter read, write;
    ASSERT_EQ(m_device->SubmitBulkIn(sim::kEndpointBulkIn, buffer.data(), buffer.size(), read.Done()), 0);
    ASSERT_EQ(m_device->SubmitBulkOut(sim::kEndpointBulkOut, kQryVersion, sizeof kQryVersion, write.Done()),
              0);
    ASSERT_TRUE(write.Wait());
    EXPECT_EQ(write.error, 0);
    EXPECT_EQ(write.length, 18u);
    ASSERT_TRUE(read.Wait());
    EXPECT_EQ(read.error, 0);
    ASSERT_GE(read.length, 18u);
    EXPECT_EQ(buffer[3], read.length);  // the reply's length field
    EXPECT_EQ(buffer[7], 7);

    CDeviceLink link(*m_device);
    CCtrlRecorder ctrl(&link);
    link.Register(&ctrl);
    for (int i = 0; i < 3; ++i) {
        Ctrl::CQryVersion query(&ctrl);
        SendMessage(query);
        ASSERT_EQ(link.LastSendError(), 0);
        ASSERT_TRUE(link.Receive());
    }
    ASSERT_EQ(ctrl.log.calls.size(), 3u);
    EXPECT_EQ(ctrl.log.calls.back(), "OnRpyVersion");
    EXPECT_EQ(ctrl.log.Last<Ctrl::CRpyVersion>()->mode, 0);  // the OS runs

    ASSERT_TRUE(m_interrupts.WaitFor([&] { return m_interrupts.records.size() >= 2; }));
    std::lock_guard lock(m_interrupts.mutex);
    for (const auto& record : m_interrupts.records) {
        ASSERT_EQ(record.size(), 16u);
        EXPECT_EQ(record[0], 'V');
    }
    EXPECT_EQ(m_interrupts.error, 0);
}

TEST_P(UsbTransportContract, CancelBulkEndsTheReadButKeepsTheDevice)
{
    ASSERT_EQ(OpenFirst(), 0);
    CDeviceLink link(*m_device);
    m_device->CancelBulk(CDeviceLink::kBulkIn);
    ASSERT_TRUE(link.WaitForReadEnd());
    EXPECT_EQ(link.ReadError(), ECANCELED);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(VendorIn(sim::kReqVersion, 2, data), 0);
}

TEST_P(UsbTransportContract, CloseCancelsTheOutstandingTransfersAndTheDeviceOpensAgainAtOnce)
{
    ASSERT_EQ(OpenFirst(), 0);
    ASSERT_EQ(m_device->StartInterrupt(sim::kEndpointInterruptIn, 16, m_interrupts.Callback()), 0);
    std::vector<std::uint8_t> buffer(49152);
    CTransferWaiter read;
    ASSERT_EQ(m_device->SubmitBulkIn(sim::kEndpointBulkIn, buffer.data(), buffer.size(), read.Done()), 0);
    m_device->Close();  // returns once every completion has run
    {
        std::lock_guard lock(read.mutex);
        EXPECT_TRUE(read.done);
        EXPECT_EQ(read.error, ECANCELED);
    }
    {
        // The interrupt pipe has ended too: cancelled, or, on a bus that may see its connection go before
        // the cancel, ended by the closed connection.
        std::lock_guard lock(m_interrupts.mutex);
        const bool endedByConnection =
            m_bus->ClosedConnectionMayEndInterrupts() && m_interrupts.error == ENODEV;
        EXPECT_TRUE(endedByConnection || m_interrupts.error == ECANCELED) << m_interrupts.error;
    }
    EXPECT_NE(
        m_device->SubmitBulkIn(sim::kEndpointBulkIn, buffer.data(), buffer.size(), [](int, std::size_t) {}),
        0);

    m_device.reset();
    EXPECT_EQ(OpenFirst(), 0);
}

TEST_P(UsbTransportContract, UnplugEndsTransfersAndReportsTheRemovalAndAReplugArrivesAnew)
{
    ASSERT_EQ(OpenFirst(), 0);
    const std::string firstPath = FirstPath();
    ASSERT_EQ(m_device->StartInterrupt(sim::kEndpointInterruptIn, 16, m_interrupts.Callback()), 0);
    {
        CDeviceLink link(*m_device);
        m_bus->Unplug();
        ASSERT_TRUE(link.WaitForReadEnd());
        EXPECT_EQ(link.ReadError(), ENODEV);
        ASSERT_TRUE(m_interrupts.WaitFor([&] { return m_interrupts.error != 0; }));
        EXPECT_EQ(m_interrupts.error, ENODEV);
        m_bus->Sync();
        ASSERT_TRUE(m_listener.WaitForRemovals(1));
        EXPECT_EQ(m_listener.Removals().front(), firstPath);

        // Later transfers are refused, or end the same way.
        const std::uint8_t frame[18] = {};
        EXPECT_EQ(link.Write(frame, sizeof frame), ENODEV);
        std::vector<std::uint8_t> data;
        EXPECT_EQ(VendorIn(sim::kReqVersion, 2, data), ENODEV);
    }
    m_device.reset();
    EXPECT_EQ(m_bus->Transport().Open(firstPath, m_device), ENODEV);

    m_bus->Plug();
    m_bus->Sync();
    ASSERT_TRUE(m_listener.WaitForArrivals(2));
    const std::string secondPath = m_listener.Arrivals().back().path;
    if (m_bus->NewPathOnReplug()) {
        EXPECT_NE(secondPath, firstPath);  // the host numbers the device anew
    }
    ASSERT_EQ(m_bus->Transport().Open(secondPath, m_device), 0);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(VendorIn(sim::kReqVersion, 2, data), 0);
}

TEST_P(UsbTransportContract, ADeviceHeldByAnotherProgramIsBusy)
{
    m_bus->WithInstrument(
        [](sim::CInstrument& instrument) { instrument.SetFaults({{sim::FaultKind::HeldOpen}}); });
    EXPECT_EQ(OpenFirst(), EBUSY);
    m_bus->WithInstrument([](sim::CInstrument& instrument) { instrument.SetFaults({}); });
    EXPECT_EQ(OpenFirst(), 0);
}

TEST_P(UsbTransportContract, OpeningAnAbsentPathFails)
{
    EXPECT_EQ(m_bus->Transport().Open(m_bus->AbsentPath(), m_device), ENODEV);
}

}  // namespace
}  // namespace test
