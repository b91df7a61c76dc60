// The virtual-bus transport against the in-process USB/IP server: listing, arrivals and removals,
// exclusive import, control, bulk and interrupt transfers, cancellation and unplugging.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/usb/UsbIpTransport.h"
#include "sim/UsbIpServer.h"
#include "sim/UsbIpServerWire.h"

namespace {

using namespace platform::usb;

// Notes arrivals and removals; transfers end through Waiter.
class CListener : public IUsbTransportListener
{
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

struct Waiter
{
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

class UsbIpTransport : public ::testing::Test
{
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
    ASSERT_EQ(device->StartInterrupt(0x83, 16,
                                     [&](int e, const std::uint8_t* d, std::size_t n) {
                                         std::lock_guard lock(m);
                                         if (e == 0 && n == 16 && d[0] == 'V')
                                             ++records;
                                         cv.notify_all();
                                     }),
              0);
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

// A crafted USB/IP server on 127.0.0.1 for the misbehaviour the simulated instrument does not show: it lists
// one device, and then, as the test chooses, cuts its list reply short, trickles its replies a byte at a
// time, or accepts an import and then never reads again. One thread; stopped by the test.
class CCraftedServer
{
public:
    enum class Mode { Healthy, CutShort, Trickle, StopReading };

    CCraftedServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;  // accepted connections inherit it: a server that stops reading blocks soon
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bool ready = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     listen(listener_, 8) == 0 &&
                     getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        port_ = ready ? ntohs(address.sin_port) : 0;
        thread_ = std::thread([this] { Run(); });
    }
    ~CCraftedServer() { Stop(); }

    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            close(listener_);
        listener_ = -1;
        for (int fd : held_)
            close(fd);
        held_.clear();
    }

    std::uint16_t Port() const { return port_; }
    void SetMode(Mode mode) { mode_ = mode; }

private:
    static std::vector<std::uint8_t> Record()
    {
        std::vector<std::uint8_t> r;
        sim::usbip::PutText(r, "/crafted", 256);
        sim::usbip::PutText(r, "1-1", 32);
        sim::usbip::Put32(r, 1);  // busnum
        sim::usbip::Put32(r, 2);  // devnum
        sim::usbip::Put32(r, 3);  // high speed
        sim::usbip::Put16(r, 0xF055);
        sim::usbip::Put16(r, 32);
        sim::usbip::Put16(r, 0x0100);
        r.insert(r.end(),
                 {0, 0, 0, 1, 1, 1});  // class, subclass, protocol, configuration, configurations, interfaces
        return r;
    }

    void Run()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                Serve(fd);
        }
    }

    bool Read(int fd, std::size_t size, std::vector<std::uint8_t>& out)
    {
        out.resize(size);
        std::size_t got = 0;
        while (got < size && !stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            const ssize_t n = recv(fd, out.data() + got, size - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return got == size;
    }

    void Send(int fd, const std::vector<std::uint8_t>& bytes, std::size_t upTo)
    {
        const Mode mode = mode_;
        for (std::size_t i = 0; i < upTo && i < bytes.size() && !stop_; ++i) {
            if (send(fd, &bytes[i], 1, MSG_NOSIGNAL) != 1)
                return;  // the client gave up
            if (mode == Mode::Trickle)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void Serve(int fd)
    {
        std::vector<std::uint8_t> head;
        if (!Read(fd, 8, head)) {
            close(fd);
            return;
        }
        std::vector<std::uint8_t> reply;
        const std::uint16_t code = sim::usbip::Get16(head.data() + 2);
        if (code == 0x8005) {
            sim::usbip::PutOpHeader(reply, 0x0005, 0);
            sim::usbip::Put32(reply, 1);
            const auto record = Record();
            reply.insert(reply.end(), record.begin(), record.end());
            reply.insert(reply.end(), {0xFF, 0, 0, 0});
        } else if (code == 0x8003) {
            std::vector<std::uint8_t> busId;
            Read(fd, 32, busId);
            sim::usbip::PutOpHeader(reply, 0x0003, 0);
            const auto record = Record();
            reply.insert(reply.end(), record.begin(), record.end());
        }
        const Mode mode = mode_;
        Send(fd, reply, mode == Mode::CutShort ? reply.size() / 2 : reply.size());
        if (code == 0x8003 && mode == Mode::StopReading) {
            held_.push_back(fd);  // open, never read again, until the test stops the server
            return;
        }
        close(fd);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<Mode> mode_{Mode::Healthy};
    std::atomic<bool> stop_{false};
    std::vector<int> held_;  // the server thread's, then Stop's
    std::thread thread_;
};

class UsbIpCrafted : public ::testing::Test
{
protected:
    UsbIpCrafted()
    {
        transport = std::make_unique<CUsbIpTransport>(server.Port(), std::chrono::hours(1));
        transport->SetOperationTimeout(kDeadline);
        transport->Start(listener);
    }
    ~UsbIpCrafted() override
    {
        transport->Stop();
        server.Stop();
    }

    std::size_t Present()
    {
        std::lock_guard lock(listener.mutex);
        return listener.present.size();
    }

    std::string FirstPath()
    {
        std::lock_guard lock(listener.mutex);
        return listener.present.empty() ? std::string() : *listener.present.begin();
    }

    // Runs the call; true when it came back within the bound (several deadlines, for a loaded machine;
    // the misbehaving server alone would hold it for seconds).
    static bool Bounded(const std::function<void()>& call)
    {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::steady_clock::now() - start < kDeadline * 10;
    }

    static constexpr std::chrono::milliseconds kDeadline{200};
    CCraftedServer server;
    CListener listener;
    std::unique_ptr<CUsbIpTransport> transport;
};

// A list that could not be read says nothing about the devices; only a refused connection means none.
TEST_F(UsbIpCrafted, AListThatCannotBeReadKeepsTheKnownDevices)
{
    ASSERT_NE(server.Port(), 0);
    ASSERT_EQ(Present(), 1u);
    for (auto mode : {CCraftedServer::Mode::CutShort, CCraftedServer::Mode::Trickle}) {
        server.SetMode(mode);
        EXPECT_TRUE(Bounded([&] { transport->Rescan(); }));
        EXPECT_EQ(Present(), 1u);
    }
    server.Stop();  // refused from now on
    transport->Rescan();
    EXPECT_EQ(Present(), 0u);
}

TEST_F(UsbIpCrafted, AnImportTrickledInEndsAtTheDeadline)
{
    ASSERT_EQ(Present(), 1u);
    const std::string path = FirstPath();
    server.SetMode(CCraftedServer::Mode::Trickle);
    std::unique_ptr<IUsbDevice> device;
    int error = 0;
    EXPECT_TRUE(Bounded([&] { error = transport->Open(path, device); }));
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_EQ(device, nullptr);
}

// The server takes the import and then never reads: the submit that cannot be sent ends the connection
// within the deadline, and every transfer ends with a device-gone result.
TEST_F(UsbIpCrafted, ASubmitThatCannotBeSentEndsTheConnection)
{
    ASSERT_EQ(Present(), 1u);
    const std::string path = FirstPath();
    server.SetMode(CCraftedServer::Mode::StopReading);
    std::unique_ptr<IUsbDevice> device;
    ASSERT_EQ(transport->Open(path, device), 0);
    static std::uint8_t block[49152];
    std::mutex mutex;
    std::condition_variable ended;
    int failed = 0, submitted = 0;
    auto done = [&](int e, std::size_t) {
        std::lock_guard lock(mutex);
        failed += e != 0;
        ended.notify_all();
    };
    bool bounded = true;
    int rc = 0;
    // Without a deadline the submit that fills the socket would never return.
    for (; submitted < 4000 && rc == 0; ++submitted) {
        {
            std::lock_guard lock(mutex);
            if (failed > 0)
                break;
        }
        bounded = bounded && Bounded([&] { rc = device->SubmitBulkOut(0x02, block, sizeof block, done); });
    }
    EXPECT_TRUE(bounded);
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(10), [&] { return failed > 0; }));
    }
    EXPECT_NE(device->SubmitBulkOut(0x02, block, sizeof block, done), 0);  // the connection is gone
    device->Close();
    EXPECT_LT(submitted, 4000);
}

}  // namespace
