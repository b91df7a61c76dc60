// The virtual-bus transport against the in-process USB/IP server: listing, arrivals and removals,
// exclusive import, control, bulk and interrupt transfers, cancellation and unplugging.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/usb/UsbIpTransport.h"
#include "sim/UsbIpServer.h"

namespace {

using namespace platform::usb;

// Notes arrivals and removals; transfers end through Waiter.
class CListener : public IUsbTransportListener {
public:
    void OnUsbDeviceArrived(const UsbDeviceInfo& device) override
    {
        std::lock_guard lock(mutex);
        present.insert(device.path);
        last = device;
    }
    void OnUsbDeviceRemoved(const std::string& path) override
    {
        std::lock_guard lock(mutex);
        present.erase(path);
    }
    std::mutex mutex;
    std::set<std::string> present;
    UsbDeviceInfo last;
};

struct Waiter {
    TransferDone Done()
    {
        return [this](int e, std::size_t n) {
            std::lock_guard lock(mutex);
            error = e;
            length = n;
            done = true;
            ended.notify_all();
        };
    }
    bool Wait(int ms = 5000)
    {
        std::unique_lock lock(mutex);
        return ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
    }
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int error = -1;
    std::size_t length = 0;
};

const std::uint8_t kQryVersion[18] = {0, 0, 0, 0x12, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0x47, 0xD3};

class UsbIpTransport : public ::testing::Test {
protected:
    UsbIpTransport()
    {
        sim::InstrumentConfig config;
        config.interruptInterval = sim::Duration(10000);
        server.AddInstrument(config);
        EXPECT_TRUE(server.Start()) << server.Error();
        transport = std::make_unique<CUsbIpTransport>(server.Port(), std::chrono::hours(1));
        transport->Start(listener);
    }
    ~UsbIpTransport() override
    {
        transport->Stop();
        server.Stop();
    }

    std::string Path()
    {
        std::lock_guard lock(listener.mutex);
        return listener.present.empty() ? std::string() : *listener.present.begin();
    }

    sim::CUsbIpServer server{0};
    CListener listener;
    std::unique_ptr<CUsbIpTransport> transport;
};

TEST_F(UsbIpTransport, ListsExportedDevicesAndNoticesRemovalAndReturn)
{
    ASSERT_FALSE(Path().empty());
    EXPECT_EQ(listener.last.vendorId, 0xF055);
    EXPECT_EQ(listener.last.productId, 32);
    const std::string path = Path();

    server.Unplug(0);
    transport->Rescan();
    EXPECT_TRUE(Path().empty());
    server.Plug(0);
    transport->Rescan();
    EXPECT_FALSE(Path().empty());

    // No server: nothing is present.
    server.Stop();
    transport->Rescan();
    EXPECT_TRUE(Path().empty());
}

TEST_F(UsbIpTransport, ImportIsExclusiveAndCarriesControlBulkAndInterruptTransfers)
{
    std::unique_ptr<IUsbDevice> device;
    ASSERT_EQ(transport->Open(Path(), device), 0);
    std::unique_ptr<IUsbDevice> second;
    CUsbIpTransport other(server.Port(), std::chrono::hours(1));
    CListener otherListener;
    other.Start(otherListener);
    EXPECT_EQ(other.Open(Path(), second), EBUSY);

    std::uint8_t descriptor[18] = {};
    std::size_t got = 0;
    ASSERT_EQ(device->Control({0x80, 6, 0x0100, 0, 18}, descriptor, got, 2000), 0);
    EXPECT_EQ(got, 18u);
    EXPECT_EQ(descriptor[10], 32);
    // A request the device does not know stalls.
    EXPECT_EQ(device->Control({0xC0, 200, 0, 0, 2}, descriptor, got, 2000), EPIPE);

    std::vector<std::uint8_t> buffer(49152);
    Waiter read, write;
    ASSERT_EQ(device->SubmitBulkIn(0x81, buffer.data(), buffer.size(), read.Done()), 0);
    ASSERT_EQ(device->SubmitBulkOut(0x02, kQryVersion, sizeof kQryVersion, write.Done()), 0);
    ASSERT_TRUE(write.Wait());
    EXPECT_EQ(write.error, 0);
    EXPECT_EQ(write.length, 18u);
    ASSERT_TRUE(read.Wait());
    EXPECT_EQ(read.error, 0);
    ASSERT_GE(read.length, 18u);
    EXPECT_EQ(buffer[3], read.length);  // the reply's length field
    EXPECT_EQ(buffer[7], 7);

    std::mutex m;
    std::condition_variable cv;
    int records = 0;
    ASSERT_EQ(device->StartInterrupt(0x83, 16, [&](int e, const std::uint8_t* d, std::size_t n) {
        std::lock_guard lock(m);
        if (e == 0 && n == 16 && d[0] == 'V')
            ++records;
        cv.notify_all();
    }), 0);
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return records >= 2; }));
    }
    device->Close();
    other.Stop();
}

TEST_F(UsbIpTransport, CancelEndsAWaitingReadAndUnplugEndsTheRest)
{
    std::unique_ptr<IUsbDevice> device;
    ASSERT_EQ(transport->Open(Path(), device), 0);
    std::vector<std::uint8_t> buffer(49152);
    Waiter cancelled;
    ASSERT_EQ(device->SubmitBulkIn(0x81, buffer.data(), buffer.size(), cancelled.Done()), 0);
    device->CancelBulk(0x81);
    ASSERT_TRUE(cancelled.Wait());
    EXPECT_EQ(cancelled.error, ECANCELED);

    Waiter gone;
    ASSERT_EQ(device->SubmitBulkIn(0x81, buffer.data(), buffer.size(), gone.Done()), 0);
    server.Unplug(0);
    ASSERT_TRUE(gone.Wait());
    EXPECT_EQ(gone.error, ENODEV);
    // Later transfers are refused, or end the same way once the closed connection has been seen.
    Waiter after;
    const int error = device->SubmitBulkIn(0x81, buffer.data(), buffer.size(), after.Done());
    if (error == 0) {
        ASSERT_TRUE(after.Wait());
        EXPECT_EQ(after.error, ENODEV);
    } else {
        EXPECT_EQ(error, ENODEV);
    }
    device->Close();
}

TEST_F(UsbIpTransport, HeldDeviceIsBusyAndClosedImportIsFreeAgain)
{
    const std::string path = Path();
    {
        std::unique_ptr<IUsbDevice> device;
        ASSERT_EQ(transport->Open(path, device), 0);
    }  // closed: the server frees it
    std::unique_ptr<IUsbDevice> again;
    EXPECT_EQ(transport->Open(path, again), 0);
    again.reset();

    sim::CFaultSet held;
    held.Add("held-open");
    server.SetFaults(0, held);
    CUsbIpTransport other(server.Port(), std::chrono::hours(1));
    CListener otherListener;
    other.Start(otherListener);
    std::unique_ptr<IUsbDevice> refused;
    EXPECT_EQ(other.Open(path, refused), EBUSY);
    EXPECT_EQ(transport->Open("usbip:127.0.0.1:1/none/1", refused), ENODEV);
    other.Stop();
}

}  // namespace
