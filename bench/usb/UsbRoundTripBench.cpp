// Figures of the USB layer over the virtual bus, against an in-process simulated instrument: the time from
// writing a frame to its reply arriving as a READ event on the event loop, and the rate of 48 KiB writes
// reported as WRITTEN events.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "platform/DeviceRegistry.h"
#include "platform/usb/InterfaceClasses.h"
#include "tests/support/EventLoop.h"
#include "tests/usb/SimRig.h"
#include "usb/Event.h"
#include "usb/Factory.h"
#include "usb/StreamDuplex.h"
#include "usb/USBMan.h"
#include "usb/WakeUpFrame.h"

namespace {

using namespace Ondel::USB;
using Clock = std::chrono::steady_clock;

// Counts the stream's events as the loop dispatches them. The loops in main pump until a counter
// reaches the value they expect. It is declared before the stream that reports to it, so it
// outlives it.
struct Counter : wxEvtHandler
{
    Counter()
    {
        Bind(wxEventTypeTag<wxEvent>(EVT_USB_STREAM_READ), [this](wxEvent&) { ++reads; });
        Bind(wxEventTypeTag<wxEvent>(EVT_USB_STREAM_WRITTEN), [this](wxEvent&) { ++writes; });
        Bind(wxEventTypeTag<wxEvent>(EVT_USB_STREAM_OPENED), [this](wxEvent&) { opened = true; });
    }
    int reads = 0;
    int writes = 0;
    bool opened = false;
};

double Micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes its own copy of the times because it sorts them. The list must not be empty. Percentiles
// are picked by index: of 500 samples the median is number 250 and p95 number 475, counted from 0.
void Print(const char* what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    std::printf("%s: mean %.0f us, median %.0f us, p95 %.0f us over %zu\n", what, sum / times.size(),
                times[times.size() / 2], times[times.size() * 95 / 100], times.size());
}

// The transport alone: a bulk OUT and the bulk IN that carries the reply, waited for on a condition.
void TransportRoundTrips(test::CSimRig& rig, const std::string& path)
{
    std::unique_ptr<platform::usb::IUsbDevice> device;
    if (rig.Transport().Open(path, device) != 0)
        return;
    std::mutex mutex;
    std::condition_variable ended;
    int done = 0;
    // Both transfers of a round share this callback; the mutex guards done against the waiting
    // thread.
    auto count = [&](int, std::size_t) {
        std::lock_guard lock(mutex);
        ++done;
        ended.notify_all();
    };
    const auto frame = WakeUpFrame();
    std::vector<std::uint8_t> buffer(kSlotBufferSize);
    std::vector<double> times;
    for (int i = 0; i < 500; ++i) {
        const auto start = Clock::now();
        // The IN transfer is submitted before the OUT, so that a buffer is already waiting when
        // the reply comes.
        device->SubmitBulkIn(0x81, buffer.data(), buffer.size(), count);
        device->SubmitBulkOut(0x02, frame.data(), frame.size(), count);
        std::unique_lock lock(mutex);
        // Each round ends two transfers, so the first waits for a count of 2 and the last, i =
        // 499, for 1000.
        ended.wait(lock, [&] { return done >= 2 * (i + 1); });
        times.push_back(Micros(Clock::now() - start));
    }
    device->Close();
    Print("transport round trip (bulk OUT 18 bytes, reply by bulk IN)", times);
}

}  // namespace

int main()
{
    wxInitializer wx;
    // SetActiveTarget hands back the previous log target, which the caller then owns and must
    // delete.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    test::ActivateLoop();
    test::CSimRig rig(1);
    if (!rig.started)
        return 1;
    Counter port;
    // The raw transport is measured first, and its device closed again, before the factory and its
    // stream exist.
    TransportRoundTrips(rig, platform::CDeviceRegistry::Instance().List(platform::usb::kClassGeneric).at(0));
    wxEvtHandler window;
    CFactory factory(&window, -1);
    factory.GetManager()->Stop();
    factory.GetManager()->Notify();
    std::unique_ptr<CStreamDuplex> stream(factory.CreateStream(DeviceFilter(32, 0), &port, -1, false));
    if (!test::PumpUntil([&] { return port.opened; }))
        return 1;

    constexpr int kRoundTrips = 500;
    const auto frame = WakeUpFrame();
    std::vector<double> times;
    for (int i = 0; i < kRoundTrips; ++i) {
        // Taken before the write, so that a reply dispatched during the pumping is sure to raise
        // the count above it.
        const int before = port.reads;
        const auto start = Clock::now();
        stream->WriteAsync(frame.data(), 18, nullptr);
        test::PumpUntil([&] { return port.reads > before; });
        times.push_back(Micros(Clock::now() - start));
    }
    Print("stream round trip (write, reply as READ event on the test's wxBase loop)", times);

    constexpr int kBlocks = 200;
    std::vector<std::uint8_t> block(kSlotBufferSize, 0x5A);
    const int before = port.writes;
    const auto start = Clock::now();
    for (int i = 0; i < kBlocks; ++i) {
        // Keeps one write under way at a time: block i is written once the i blocks before it are
        // reported. With before at 500, block 3 waits for 503.
        const int expected = before + i;
        test::PumpUntil([&] { return port.writes >= expected; });
        stream->WriteAsync(block.data(), static_cast<std::uint32_t>(block.size()), nullptr);
    }
    // Waits for the last block's report too, so that the time covers all 200 blocks. They make
    // 9.375 MiB at 48 KiB each; in 0.25 s that would print 37.5 MiB/s.
    test::PumpUntil([&] { return port.writes >= before + kBlocks; });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("bulk writes of %u bytes: %.1f MiB/s (%d blocks in %.3f s)\n", kSlotBufferSize,
                kBlocks * double(kSlotBufferSize) / (1024 * 1024) / seconds, kBlocks, seconds);
    std::printf("buffers per slot: 2 x %u bytes, allocated once for %d slots (%.2f MiB)\n", kSlotBufferSize,
                CFactory::kSlotCount, 2.0 * kSlotBufferSize * CFactory::kSlotCount / (1024 * 1024));
    // Ends the stream while the factory that made it and the handler it reports to still exist.
    stream.reset();
    return 0;
}
