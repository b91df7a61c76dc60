// The virtual-bus transport against the in-process USB/IP server: the transport contract on this bus
// (UsbTransportContract.cpp), and what is the virtual bus's own: a stopped server, a second client, and a
// crafted server that misbehaves.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/usb/UsbIpTransport.h"
#include "sim/UsbIpServer.h"
#include "sim/UsbIpServerWire.h"
#include "tests/platform/UsbTransportContract.h"
#include "tests/usb/TransportListener.h"
#include "tests/usb/UsbIpBus.h"

namespace {

using namespace platform::usb;
using test::CTransportListener;
using test::UsbTransportContract;

INSTANTIATE_TEST_SUITE_P(Bus, UsbTransportContract, test::BusOf<test::CUsbIpBus>("UsbIp"));

class UsbIpTransport : public test::CTransportFixture
{
protected:
    void SetUp() override { StartOn(std::make_unique<test::CUsbIpBus>()); }
    test::CUsbIpBus& Sim() { return static_cast<test::CUsbIpBus&>(*m_bus); }
};

TEST_F(UsbIpTransport, AStoppedServerLeavesNoDevicePresent)
{
    Sim().server.Stop();
    m_bus->Sync();
    EXPECT_TRUE(m_listener.Present().empty());
}

TEST_F(UsbIpTransport, AnImportIsRefusedToAnotherClient)
{
    const std::string path = FirstPath();
    ASSERT_EQ(OpenFirst(), 0);
    CUsbIpTransport other(Sim().server.Port(), std::chrono::hours(1));
    CTransportListener otherListener;
    other.Start(otherListener);
    std::unique_ptr<IUsbDevice> second;
    EXPECT_EQ(other.Open(path, second), EBUSY);
    m_device->Close();
    m_device.reset();
    EXPECT_EQ(other.Open(path, second), 0);  // free again once closed
    second.reset();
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
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;  // accepted connections inherit it: a server that stops reading blocks soon
        setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bool ready = bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     listen(m_listener, 8) == 0 &&
                     getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        m_port = ready ? ntohs(address.sin_port) : 0;
        m_thread = std::thread([this] { Run(); });
    }
    ~CCraftedServer() { Stop(); }

    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            close(m_listener);
        m_listener = -1;
        for (int fd : m_held)
            close(fd);
        m_held.clear();
    }

    std::uint16_t Port() const { return m_port; }
    void SetMode(Mode mode) { m_mode = mode; }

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
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0)
                continue;
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                Serve(fd);
        }
    }

    bool Read(int fd, std::size_t size, std::vector<std::uint8_t>& out)
    {
        out.resize(size);
        std::size_t got = 0;
        while (got < size && !m_stop) {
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
        const Mode mode = m_mode;
        for (std::size_t i = 0; i < upTo && i < bytes.size() && !m_stop; ++i) {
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
        const Mode mode = m_mode;
        Send(fd, reply, mode == Mode::CutShort ? reply.size() / 2 : reply.size());
        if (code == 0x8003 && mode == Mode::StopReading) {
            m_held.push_back(fd);  // open, never read again, until the test stops the server
            return;
        }
        close(fd);
    }

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<Mode> m_mode{Mode::Healthy};
    std::atomic<bool> m_stop{false};
    std::vector<int> m_held;  // the server thread's, then Stop's
    std::thread m_thread;
};

class UsbIpCrafted : public ::testing::Test
{
protected:
    UsbIpCrafted()
    {
        m_transport = std::make_unique<CUsbIpTransport>(m_server.Port(), std::chrono::hours(1));
        m_transport->SetOperationTimeout(kDeadline);
        m_transport->Start(m_listener);
    }
    ~UsbIpCrafted() override
    {
        m_transport->Stop();
        m_server.Stop();
    }

    std::size_t Present() { return m_listener.Present().size(); }

    std::string FirstPath()
    {
        const auto present = m_listener.Present();
        return present.empty() ? std::string() : present.front();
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
    CCraftedServer m_server;
    CTransportListener m_listener;
    std::unique_ptr<CUsbIpTransport> m_transport;
};

// A list that could not be read says nothing about the devices; only a refused connection means none.
TEST_F(UsbIpCrafted, AListThatCannotBeReadKeepsTheKnownDevices)
{
    ASSERT_NE(m_server.Port(), 0);
    ASSERT_EQ(Present(), 1u);
    for (auto mode : {CCraftedServer::Mode::CutShort, CCraftedServer::Mode::Trickle}) {
        m_server.SetMode(mode);
        EXPECT_TRUE(Bounded([&] { m_transport->Rescan(); }));
        EXPECT_EQ(Present(), 1u);
    }
    m_server.Stop();  // refused from now on
    m_transport->Rescan();
    EXPECT_EQ(Present(), 0u);
}

TEST_F(UsbIpCrafted, AnImportTrickledInEndsAtTheDeadline)
{
    ASSERT_EQ(Present(), 1u);
    const std::string path = FirstPath();
    m_server.SetMode(CCraftedServer::Mode::Trickle);
    std::unique_ptr<IUsbDevice> device;
    int error = 0;
    EXPECT_TRUE(Bounded([&] { error = m_transport->Open(path, device); }));
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_EQ(device, nullptr);
}

// The server takes the import and then never reads: the submit that cannot be sent within the deadline
// ends the connection, every later submit is refused, and every transfer taken ends with a device-gone
// result.
TEST_F(UsbIpCrafted, ASubmitThatCannotBeSentEndsTheConnection)
{
    ASSERT_EQ(Present(), 1u);
    const std::string path = FirstPath();
    m_server.SetMode(CCraftedServer::Mode::StopReading);
    std::unique_ptr<IUsbDevice> device;
    ASSERT_EQ(m_transport->Open(path, device), 0);
    static std::uint8_t block[49152];
    std::mutex mutex;
    std::condition_variable ended;
    int completed = 0, gone = 0;
    auto done = [&](int e, std::size_t) {
        std::lock_guard lock(mutex);
        ++completed;
        gone += e == ENODEV;
        ended.notify_all();
    };
    // The socket buffers hold far fewer blocks than the loop's bound, so a refusal ends it; the bound in time
    // only keeps a connection that never ends from holding the test for long.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int submitted = 0, rc = 0;
    bool bounded = true;
    while (bounded && rc == 0 && submitted < 4000 && std::chrono::steady_clock::now() < giveUp) {
        // Without a deadline the submit that fills the socket would never return.
        bounded = Bounded([&] { rc = device->SubmitBulkOut(0x02, block, sizeof block, done); });
        submitted += rc == 0;
    }
    EXPECT_TRUE(bounded);
    EXPECT_EQ(rc, ENODEV) << "after " << submitted << " submits";
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(10), [&] { return completed == submitted; }));
        EXPECT_EQ(gone, submitted);
    }
    EXPECT_EQ(device->SubmitBulkOut(0x02, block, sizeof block, done), ENODEV);
    device->Close();
}

}  // namespace
