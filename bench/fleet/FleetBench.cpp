// Whole updates of N = 1, 2, 4, 8, 16 and 32 simulated instruments at once through the fleet (as
// `update --all` runs it), high-speed profile and the default reboot delay, against velmar-sim started as a
// process of its own, so that this process's CPU time is the tool's alone. Prints per N: the wall time from
// the start to the last result and its ratio to N = 1, the tool's CPU time per image byte and its ratio to
// N = 1, the longest time one event's handler held the event loop (a stall for every other instrument) and
// which handler it was, the CPU seconds of the tool and of the simulator, the longest identification of one
// instrument (done off the event loop), and where an instrument's time goes: the mean length of each phase
// of its course (connect, to-update-fw, erase, send, restart, back-in-os). Then, per N, where the
// simulator's own server thread spent its time. VELMAR_BENCH_FLEETS="1 2 4" picks the sizes,
// VELMAR_BENCH_RUNS the runs per N (default 1; the quickest counts).
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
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

#include "bench/support/BenchMain.h"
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

pid_t StartSimulator(uint16_t port, int instruments, const std::string& logPath)
{
    return bench::StartSimulator(
        VELMAR_SIM_PROGRAM,
        {"--port", std::to_string(port), "--instruments", std::to_string(instruments), "--timing", "high"},
        logPath);
}

// The simulator's last word on its server thread's time ("waiting ... s, requests ... s, ...").
std::string SimulatorSplit(const std::string& logPath)
{
    std::ifstream log(logPath);
    std::string line, split;
    const std::string mark = "time of the server thread: ";
    while (std::getline(log, line))
        if (const auto at = line.find(mark); at != std::string::npos)
            split = line.substr(at + mark.size());
    return split;
}

// The course of one instrument, in order; each phase lasts from its text to the next one's (or the result).
const char* const kPhaseTexts[] = {"",
                                   "Rebooting to update mode...",
                                   "Freeing space for update...",
                                   "Sending update...",
                                   "Restarting...",
                                   "Waiting for reboot to complete..."};
const char* const kPhaseNames[] = {"connect", "to-update-fw", "erase", "send", "restart", "back-in-os"};
constexpr int kPhases = 6;

class Observer : public IFleetObserver
{
public:
    void OnMemberProgress(const std::string&, int) override {}
    void OnMemberMessage(const std::string& name, const wxString& text) override
    {
        for (int p = 1; p < kPhases; ++p)
            if (text == kPhaseTexts[p])
                marks[name].emplace(p, Clock::now());
    }
    void OnMemberFinished(const UpdateOutcome& result) override
    {
        marks[result.SerialText()].emplace(kPhases, Clock::now());
        if (result.result != UpdateResult::Done)
            failures.push_back(result.SerialText() + ": " + result.text);
    }
    void OnFleetFinished() override { finished = true; }

    // The mean length of each phase over the instruments that went through it, in ms.
    std::vector<double> PhaseMeans(Clock::time_point start) const
    {
        std::vector<double> sum(kPhases, 0), count(kPhases, 0);
        for (auto [name, m] : marks) {
            m.emplace(0, start);
            for (int p = 0; p < kPhases; ++p)
                if (m.count(p) && m.count(p + 1)) {
                    sum[p] += Ms(m[p + 1] - m[p]);
                    ++count[p];
                }
        }
        for (int p = 0; p < kPhases; ++p)
            sum[p] = count[p] > 0 ? sum[p] / count[p] : 0;
        return sum;
    }

    bool finished = false;
    std::vector<std::string> failures;
    std::map<std::string, std::map<int, Clock::time_point>> marks;  // per instrument: phase -> its start
};

struct Run
{
    bool ok = false;
    std::string failure;
    double wallMs = 0;
    double cpuSeconds = 0;
    double longestPassMs = 0;  // the longest stall of the event loop
    double longestScanMs = 0;  // identifying one instrument
    double simulatorCpuSeconds = 0;
    std::string longestKind;
    std::vector<double> phaseMs;
    std::string simulatorSplit;  // where the simulator's server thread spent its time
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

// Prints the GUI thread's stack once for each of the first few handlers that hold the loop over the
// threshold (VELMAR_BENCH_STACK_MS, 250 ms by default).
void Watchdog(std::atomic<bool>& stop, long long thresholdMs)
{
    int printed = 0;
    long long sampledStart = 0;
    while (!stop && printed < 6) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long long start = g_handlerStartNs;
        if (!g_handling || start == sampledStart || NowNs() - start < thresholdMs * 1000000LL)
            continue;
        sampledStart = start;
        g_sampled = false;
        pthread_kill(g_guiThread, SIGUSR1);
        for (int i = 0; i < 100 && !g_sampled; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!g_sampled)
            continue;
        std::fprintf(stderr, "--- a handler held the loop for over %lld ms, its stack:\n", thresholdMs);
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
        m_kind = KindOf(event.GetEventType());
        return Event_Skip;
    }
    // The due timers (the device scan among them) run outside the event queue.
    void MarkTimers()
    {
        Mark();
        m_kind = "timers (device scan)";
    }
    // Ends the handler that ran last (called before each event and at the end of each busy pass).
    void Mark()
    {
        const auto now = Clock::now();
        if (m_busy && m_run) {
            const double held = Ms(now - m_last);
            if (held > m_run->longestPassMs) {
                m_run->longestPassMs = held;
                m_run->longestKind = m_kind;
            }
        }
        m_last = now;
        g_handlerStartNs = NowNs();
    }
    void Watch(Run* run) { m_run = run; }
    void SetBusy(bool busy)
    {
        if (busy) {
            m_last = Clock::now();
            g_handlerStartNs = NowNs();
        } else {
            Mark();
        }
        m_busy = busy;
        g_handling = busy;
    }

private:
    Run* m_run = nullptr;
    bool m_busy = false;
    Clock::time_point m_last{};
    std::string m_kind;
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
    char logPath[] = "/tmp/velmar-fleet-bench-sim-XXXXXX";
    const int logFd = mkstemp(logPath);
    if (logFd >= 0)
        close(logFd);
    const pid_t simulator = StartSimulator(port, instruments, logPath);
    const auto image = resources::OsImage();
    {
        platform::usb::CUsbBus bus;
        bus.AddVirtualBus(port);
        wxEvtHandler owner;
        Ondel::USB::CFactory factory(&owner, -1);
        if (!RunLoop(
                [&] { return CFleetUpdate::Attached(*factory.GetManager()).size() == size_t(instruments); },
                std::chrono::seconds(60))) {
            run.failure = "the instruments were not found";
            bench::StopSimulator(simulator);
            unlink(logPath);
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
        } else if (g_stalls.Watch(&run);
                   !RunLoop([&] { return observer.finished; }, std::chrono::seconds(600))) {
            run.failure = "no end";
        } else if (!observer.failures.empty()) {
            run.failure = observer.failures.front();
        } else {
            run.ok = true;
        }
        run.wallMs = Ms(Clock::now() - start);
        run.cpuSeconds = CpuSeconds() - cpuBefore;
        run.phaseMs = observer.PhaseMeans(start);
        g_stalls.Watch(nullptr);
    }
    run.simulatorCpuSeconds = bench::StopSimulator(simulator);
    run.simulatorSplit = SimulatorSplit(logPath);
    unlink(logPath);
    return run;
}

}  // namespace

int main()
{
    bench::CBenchLoop loop;
    if (!loop.IsOk())
        return 2;
    wxEvtHandler::AddFilter(&g_stalls);
    g_guiThread = pthread_self();
    signal(SIGUSR1, TakeSample);
    std::atomic<bool> stopWatchdog{false};
    const char* stackText = std::getenv("VELMAR_BENCH_STACK_MS");
    const long long stackMs = stackText && std::atoll(stackText) > 0 ? std::atoll(stackText) : 250;
    std::thread watchdog(Watchdog, std::ref(stopWatchdog), stackMs);
    const int runs = bench::CountFromEnvironment("VELMAR_BENCH_RUNS", 1);
    const double imageBytes = double(resources::OsImage().size());

    std::vector<int> fleets = {1, 2, 4, 8, 16, 32};
    if (const char* sizes = std::getenv("VELMAR_BENCH_FLEETS")) {
        std::istringstream in(sizes);
        fleets.clear();
        for (int n; in >> n;)
            if (n > 0)
                fleets.push_back(n);
    }

    std::printf("fleet update, high-speed profile, default reboot delay, velmar-sim in its own process\n");
    std::printf("%3s %9s %6s %12s %6s %12s %9s %7s %7s   mean phase ms:", "N", "wall ms", "x one",
                "CPU ns/byte", "x one", "stall ms", "ident ms", "tool s", "sim s");
    for (const char* name : kPhaseNames)
        std::printf(" %s", name);
    std::printf("\n");
    double oneWall = 0, onePerByte = 0;
    std::vector<std::pair<int, Run>> done;
    for (int n : fleets) {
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
        if (oneWall == 0) {
            oneWall = best.wallMs;  // the first size measured is the reference (normally N = 1)
            onePerByte = perByte;
        }
        std::printf("%3d %9.0f %6.3f %12.3f %6.3f %12.1f %9.1f %7.2f %7.2f  ", n, best.wallMs,
                    best.wallMs / oneWall, perByte, perByte / onePerByte, best.longestPassMs,
                    best.longestScanMs, best.cpuSeconds, best.simulatorCpuSeconds);
        for (double ms : best.phaseMs)
            std::printf(" %.0f", ms);
        std::printf("\n");
        std::fflush(stdout);
        done.emplace_back(n, best);
    }
    std::printf("the longest stall of each N was in: ");
    for (const auto& [n, run] : done)
        std::printf("%s%d: %s", n == done.front().first ? "" : "; ", n, run.longestKind.c_str());
    std::printf("\nthe simulator's server thread:\n");
    for (const auto& [n, run] : done)
        std::printf("%5d: %s\n", n, run.simulatorSplit.c_str());
    std::printf(
        "targets: 8 in at most 1.3 x the time of one, 16 in at most 1.6 x; CPU per byte flat or falling; "
        "no stall of the event loop over 5 ms at 8, 16 and 32\n");
    stopWatchdog = true;
    watchdog.join();
    wxEvtHandler::RemoveFilter(&g_stalls);
    return 0;
}
