#pragma once
// One usbfs device node of the emulated instrument, for one stay on the bus: answers the requests that
// libusb sends to /dev/bus/usb/BBB/DDD (submit, reap, discard, claim, capabilities, ...) from the simulated
// instrument, in process, through a umockdev ioctl handler.
//
// Every method but the constructor and destructor runs with the host's mutex held; the handler takes it on
// umockdev's thread. The handler never blocks: a reap with nothing finished is parked and answered when a
// transfer ends or, with EAGAIN, when the host expires it a moment later (so libusb's event loop does not
// spin).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <umockdev.h>

namespace sim {
class CInstrument;
}

namespace test {

// What the node saw, for tests.
struct UsbfsCounters
{
    int bulkOutUrbs = 0;
    int zeroPacketUrbs = 0;  // bulk OUT URBs that asked for a zero-length packet
    std::size_t lastBulkOutLength = 0;
    bool lastBulkOutZeroPacket = false;
    int discards = 0;
    int driverDetaches = 0;
};

class CUsbfsNode
{
public:
    using Clock = std::chrono::steady_clock;

    // `boundDriver`: a kernel driver is bound to the interface until libusb detaches it. `hostWake` is
    // notified when a reap is parked, so the host expires it in time.
    CUsbfsNode(std::mutex& mutex, std::condition_variable& hostWake, sim::CInstrument& instrument, int devnum,
               bool boundDriver);
    ~CUsbfsNode();
    CUsbfsNode(const CUsbfsNode&) = delete;
    CUsbfsNode& operator=(const CUsbfsNode&) = delete;

    int DevNum() const { return m_devnum; }
    std::string DevNode() const;
    UMockdevIoctlBase* Handler() const { return m_handler; }

    // With the host's mutex held:
    void Pump();        // hands ready bulk IN frames and interrupt records to waiting URBs
    void Disconnect();  // the device left the bus: waiting URBs end with -ESHUTDOWN, later requests fail
    bool Gone() const { return m_gone; }
    bool HasParkedReap() const { return m_parked != nullptr; }
    Clock::time_point ParkedDeadline() const { return m_parkedDeadline; }
    void ExpireParkedReap();
    const UsbfsCounters& Counters() const { return m_counters; }

private:
    struct Urb
    {
        UMockdevIoctlData* urb = nullptr;     // our reference to the client's usbdevfs_urb
        UMockdevIoctlData* buffer = nullptr;  // and to its buffer
        unsigned long address = 0;            // the client's address of the usbdevfs_urb
        std::uint8_t type = 0;
        std::uint8_t endpoint = 0;
        int length = 0;
        int status = 0;
        int actual = 0;
        std::vector<std::uint8_t> in;  // IN data to copy out (control: after the setup packet)
    };

    static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
    void Handle(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Control(Urb& urb);
    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Reap(UMockdevIoctlClient* client);
    bool TryReap(UMockdevIoctlClient* client);
    void Finish(Urb urb);
    static void Release(Urb& urb);

    std::mutex& m_mutex;
    std::condition_variable& m_hostWake;
    sim::CInstrument& m_instrument;
    const int m_devnum;
    bool m_driverBound;
    UMockdevIoctlBase* m_handler = nullptr;
    bool m_gone = false;

    std::deque<Urb> m_bulkIn;
    std::deque<Urb> m_interruptIn;
    std::deque<Urb> m_finished;
    UMockdevIoctlClient* m_parked = nullptr;
    Clock::time_point m_parkedDeadline{};
    UsbfsCounters m_counters;
};

}  // namespace test
