// libFuzzer target: USB/IP replies as the client reads them from its socket. The first byte chooses the
// reader, the rest arrives on a socket pair and then the stream ends:
//   even: the device list reply of the bus poll;
//   odd:  the URB replies of an imported device with a bulk IN (64-byte buffer, sequence number 1), a bulk
//         OUT (32 bytes, 2) and the interrupt pipe (16-byte records, 3 and on) outstanding.
// Every completion must come exactly once, within its buffer.
#include "platform/usb/UsbIpDevice.h"
#include "platform/usb/UsbIpOpReplies.h"
#include "tests/fuzz/FuzzTouch.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

using namespace platform::usb;

constexpr std::uint32_t kDevid = 0x00010002;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void SendEnd(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the reader gave up on the stream
        data += n;
        size -= std::size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
}

void ReadList(int fd)
{
    std::vector<usbip::ExportedDevice> devices;
    usbip::ReadDeviceList(fd, 256, devices, usbip::DeadlineIn(std::chrono::seconds(1)));
    for (const usbip::ExportedDevice& device : devices) {
        fuzz::Touch(device.busId);
        fuzz::Touch(device.busNum + device.devNum + device.info.vendorId + device.info.productId);
        fuzz::Touch(device.info.interfaceClasses.data(), device.info.interfaceClasses.size());
    }
}

// Counts the completions of the three outstanding transfers.
struct Outcome
{
    std::mutex mutex;
    std::condition_variable changed;
    int bulkIn = 0, bulkOut = 0, interruptEnds = 0;

    void Count(int& which)
    {
        std::lock_guard lock(mutex);
        ++which;
        changed.notify_all();
    }
    bool AllEnded()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [this] { return bulkIn > 0 && bulkOut > 0 && interruptEnds > 0; });
    }
};

void ReadUrbs(int fd, int peer, const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> in(64), out(32, 0x5A);
    Outcome outcome;
    CUsbIpDevice device(fd, kDevid);
    Check(device.SubmitBulkIn(0x81, in.data(), in.size(), [&](int error, std::size_t n) {
        Check(n <= in.size());
        if (error == 0)
            fuzz::Touch(in.data(), n);
        outcome.Count(outcome.bulkIn);
    }) == 0);
    Check(device.SubmitBulkOut(0x02, out.data(), out.size(), [&](int, std::size_t n) {
        Check(n <= out.size());
        outcome.Count(outcome.bulkOut);
    }) == 0);
    Check(device.StartInterrupt(0x83, 16, [&](int error, const std::uint8_t* record, std::size_t n) {
        Check(n <= 16);
        if (error != 0)
            outcome.Count(outcome.interruptEnds);
        else
            fuzz::Touch(record, n);
    }) == 0);
    SendEnd(peer, data, size);
    Check(outcome.AllEnded());
    device.Close();
    Check(outcome.bulkIn == 1 && outcome.bulkOut == 1 && outcome.interruptEnds == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    int pair[2];
    Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    const bool urbs = data[0] & 1;
    ++data;
    --size;
    if (urbs) {
        ReadUrbs(pair[0], pair[1], data, size);  // the device owns pair[0]
    } else {
        SendEnd(pair[1], data, size);
        ReadList(pair[0]);
        ::close(pair[0]);
    }
    ::close(pair[1]);
    return 0;
}
