// Whole updates of N = 1, 2, 4 and 8 simulated instruments at once through the fleet (as `update --all`
// runs it), high-speed profile and the default reboot delay, against velmar-sim started as a process of its
// own, so that this process's CPU time is the tool's alone. Prints per N: the wall time from the start to
// the last result and its ratio to N = 1, the tool's CPU time per image byte and its ratio to N = 1, the
// longest time one event's handler held the event loop (the handlers holding the transfer's 50 ms pause
// after erasing are counted apart), the CPU seconds of the tool and of the simulator, and the longest
// identification of one instrument (what the scan costs the event loop for each instrument that arrives or
// comes back). VELMAR_BENCH_RUNS sets the runs per N (default 1); the quickest counts.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <pthread.h>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include "bench/support/SimulatorProcess.h"
#include "fleet/FleetUpdate.h"
#include "fleet/IFleetObserver.h"
#include "platform/usb/UsbBus.h"
#include "resources/Embedded.h"
#include "usb/DeviceDescription.h"
#include "usb/Event.h"
#include "usb/Factory.h"
#include "usb/USBMan.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

pid_t StartSimulator(uint16_t port, int instruments)
{
    return bench::StartSimulator(VELMAR_SIM_PROGRAM, {"--port", std::to_string(port), "--instruments",
                                                      std::to_string(instruments), "--timing", "high"});
}

class Observer : public IFleetObserver
{
public:
    void OnMemberProgress(const std::string&, int) override {}
    void OnMemberMessage(const std::string&, const wxString& text) override
    {
        if (text == "Sending update...")
            ++sending;  // the pause after erasing has just ended in this pass
    }
    void OnMemberFinished(const FleetResult& result) override
    {
        if (!result.updated)
            failures.push_back(result.serial + ": " + result.text);
    }
    void OnFleetFinished() override { finished = true; }

    int sending = 0;
    bool finished = false;
    std::vector<std::string> failures;
};

struct Run
{
    bool ok = false;
    std::string failure;
    double wallMs = 0;
    double cpuSeconds = 0;
    double longestPassMs = 0;       // besides the passes holding a pause
    double longestPausePassMs = 0;  // the passes that held the 50 ms pause
    double longestScanMs = 0;       // identifying one instrument
    double simulatorCpuSeconds = 0;
    std::string longestKind;
};

// Sees every event the loop handles: the time from one to the next, while the loop is busy, is how long the
// first one's handler held the loop (a stall for every other instrument).
std::string KindOf(wxEventType type)
{
    using namespace Ondel::USB;
    const std::pair<wxEventType, const char*> names[] = {
        {wxEVT_ASYNC_METHOD_CALL, "call-after (read renewal, deferred start)"},
        {wxEVT_TIMER, "timer"},
        {EVT_USB_STREAM_READ, "stream read"},
        {EVT_USB_STREAM_WRITTEN, "stream written"},
        {EVT_USB_STREAM_INTERRUPT, "stream interrupt"},
        {EVT_USB_STREAM_OPENED, "stream opened"},
        {EVT_USB_STREAM_DETACHED, "stream detached"},
        {EVT_USB_STREAM_ERROR, "stream error"},
        {EVT_USB_DEVICE_ARRIVED, "device arrived (stream opens)"},
        {EVT_USB_DEVICE_REMOVED, "device removed"},
    };
    for (const auto& [t, name] : names)
        if (t == type)
            return name;
    return "event " + std::to_string(type);
}

// --- Where a long handler spends its time: the GUI thread's stack, taken by a watchdog thread -------------

std::atomic<bool> g_handling{false};
std::atomic<long long> g_handlerStartNs{0};
std::atomic<bool> g_sampled{false};
void* g_frames[48];
int g_depth = 0;
pthread_t g_guiThread;

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void TakeSample(int)
{
    g_depth = backtrace(g_frames, 48);
    g_sampled = true;
}

// Prints the GUI thread's stack once for each of the first few handlers that hold the loop over 250 ms.
void Watchdog(std::atomic<bool>& stop)
{
    int printed = 0;
    long long sampledStart = 0;
    while (!stop && printed < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long long start = g_handlerStartNs;
        if (!g_handling || start == sampledStart || NowNs() - start < 250000000LL)
            continue;
        sampledStart = start;
        g_sampled = false;
        pthread_kill(g_guiThread, SIGUSR1);
        for (int i = 0; i < 100 && !g_sampled; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!g_sampled)
            continue;
        std::fprintf(stderr, "--- a handler held the loop for over 250 ms, its stack:\n");
        backtrace_symbols_fd(g_frames, g_depth, 2);
        ++printed;
    }
}

class CStallFilter : public wxEventFilter
{
public:
    int FilterEvent(wxEvent& event) override
    {
        Mark();
        kind_ = KindOf(event.GetEventType());
        return Event_Skip;
    }
    // The due timers (the device scan among them) run outside the event queue.
    void MarkTimers()
    {
        Mark();
        kind_ = "timers (device scan)";
    }
    // Ends the handler that ran last (called before each event and at the end of each busy pass).
    void Mark()
    {
        const auto now = Clock::now();
        if (busy_ && run_) {
            const double held = Ms(now - last_);
            if (observer_->sending != sendingAtLast_) {
                run_->longestPausePassMs = std::max(run_->longestPausePassMs, held);
            } else if (held > run_->longestPassMs) {
                run_->longestPassMs = held;
                run_->longestKind = kind_;
            }
        }
        last_ = now;
        g_handlerStartNs = NowNs();
        sendingAtLast_ = observer_ ? observer_->sending : 0;
    }
    void Watch(Observer* observer, Run* run)
    {
        observer_ = observer;
        run_ = run;
    }
    void SetBusy(bool busy)
    {
        if (busy) {
            last_ = Clock::now();
            g_handlerStartNs = NowNs();
        } else {
            Mark();
        }
        busy_ = busy;
        g_handling = busy;
    }

private:
    Observer* observer_ = nullptr;
    Run* run_ = nullptr;
    bool busy_ = false;
    int sendingAtLast_ = 0;
    Clock::time_point last_{};
    std::string kind_;
};

CStallFilter g_stalls;

// Runs the loop until `done` or the limit.
template <class Done>
bool RunLoop(Done done, std::chrono::seconds limit)
{
    wxEventLoopBase& loop = *wxEventLoopBase::GetActive();
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        g_stalls.SetBusy(true);
        wxTheApp->ProcessPendingEvents();
        g_stalls.MarkTimers();
        loop.DispatchTimeout(0);
        g_stalls.SetBusy(false);
        if (!wxTheApp->HasPendingEvents())
            loop.DispatchTimeout(10);
    }
    return true;
}

// The longest identification of one listed instrument, as the scan runs it on the event loop for every
// instrument that arrives or comes back from a reboot (the others' transfers wait meanwhile).
double LongestIdentificationMs(Ondel::USB::CUSBMan& manager)
{
    double longest = 0;
    const Ondel::USB::CUSBDeviceDriverList& known = manager.KnownList();
    for (std::uint16_t i = 0; i < known.Count(); ++i) {
        Ondel::USB::CDeviceDescription description(0);
        const auto start = Clock::now();
        manager.QueryDeviceCapabilities(known.At(i).path, known.At(i).interfaceClass, description);
        longest = std::max(longest, Ms(Clock::now() - start));
    }
    return longest;
}

Run RunFleet(int instruments)
{
    Run run;
    const uint16_t port = bench::FreeLoopbackPort();
    const pid_t simulator = StartSimulator(port, instruments);
    const auto image = resources::OsImage();
    {
        platform::usb::CUsbBus bus;
        bus.AddVirtualBus(port);
        wxEvtHandler owner;
        Ondel::USB::CFactory factory(&owner, -1);
        if (!RunLoop(
                [&] { return CFleetUpdate::Attached(*factory.GetManager()).size() == size_t(instruments); },
                std::chrono::seconds(30))) {
            run.failure = "the instruments were not found";
            bench::StopSimulator(simulator);
            return run;
        }
        run.longestScanMs = LongestIdentificationMs(*factory.GetManager());
        Observer observer;
        CFleetUpdate fleet(factory, image.data(), uint32_t(image.size()), observer, &owner);
        const double cpuBefore = CpuSeconds();
        const auto start = Clock::now();
        wxString refusal;
        if (!fleet.Start({}, refusal)) {
            run.failure = refusal.ToStdString();
        } else if (g_stalls.Watch(&observer, &run);
                   !RunLoop([&] { return observer.finished; }, std::chrono::seconds(600))) {
            run.failure = "no end";
        } else if (!observer.failures.empty()) {
            run.failure = observer.failures.front();
        } else {
            run.ok = true;
        }
        run.wallMs = Ms(Clock::now() - start);
        run.cpuSeconds = CpuSeconds() - cpuBefore;
        g_stalls.Watch(nullptr, nullptr);
    }
    run.simulatorCpuSeconds = bench::StopSimulator(simulator);
    return run;
}

}  // namespace

int main()
{
    wxInitializer wx;
    if (!wx.IsOk())
        return 2;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxEventLoop loop;
    wxEventLoopBase::SetActive(&loop);
    wxEvtHandler::AddFilter(&g_stalls);
    g_guiThread = pthread_self();
    signal(SIGUSR1, TakeSample);
    std::atomic<bool> stopWatchdog{false};
    std::thread watchdog(Watchdog, std::ref(stopWatchdog));
    const char* runsText = std::getenv("VELMAR_BENCH_RUNS");
    const int runs = runsText && std::atoi(runsText) > 0 ? std::atoi(runsText) : 1;
    const double imageBytes = double(resources::OsImage().size());

    std::printf("fleet update, high-speed profile, default reboot delay, velmar-sim in its own process\n");
    std::printf("%3s %9s %6s %12s %6s %14s %13s %9s %8s %8s\n", "N", "wall ms", "x one", "CPU ns/byte",
                "x one", "longest event", "pause events", "ident ms", "tool s", "sim s");
    double oneWall = 0, onePerByte = 0;
    for (int n : {1, 2, 4, 8}) {
        Run best;
        for (int r = 0; r < runs; ++r) {
            Run run = RunFleet(n);
            if (!run.ok) {
                std::printf("%3d failed: %s\n", n, run.failure.c_str());
                best = run;
                break;
            }
            if (!best.ok || run.wallMs < best.wallMs)
                best = run;
        }
        if (!best.ok)
            continue;
        const double perByte = best.cpuSeconds * 1e9 / (imageBytes * n);
        if (n == 1) {
            oneWall = best.wallMs;
            onePerByte = perByte;
        }
        std::printf("%3d %9.0f %6.3f %12.3f %6.3f %11.1f ms %10.1f ms %9.1f %8.2f %8.2f\n", n, best.wallMs,
                    best.wallMs / oneWall, perByte, perByte / onePerByte, best.longestPassMs,
                    best.longestPausePassMs, best.longestScanMs, best.cpuSeconds, best.simulatorCpuSeconds);
        std::printf("    the longest: %s\n", best.longestKind.c_str());
    }
    std::printf(
        "targets: 8 in at most 1.3 x the time of one; CPU per byte within 10 %%; no pass over 50 ms besides "
        "the pauses\n");
    stopWatchdog = true;
    watchdog.join();
    wxEvtHandler::RemoveFilter(&g_stalls);
    return 0;
}
