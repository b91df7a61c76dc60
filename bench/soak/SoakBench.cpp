// Whole updates in a row, each with a fault dealt at random by a seeded generator (every kind, and every
// phase of a pulled cable, as often as the others in a long run), through the tool's own layers as the
// window builds them (update engine, USB port, factory and manager, USB driver, virtual-bus transport)
// against velmar-sim, started as a process of its own for every update on one loopback port and stopped by
// its process id. The faults: none, a slow reboot, silence (the time-out is fired at once when nothing has
// come for a second), a refusal, a reply with a wrong CRC, and the cable pulled at one of the phases the
// tests pull it at. After each update: it must have ended on the text its fault calls for and nothing may
// come after that; and, after a warm-up, the process's open file descriptors, threads and resident memory
// must not grow beyond a small bound.
//
//   bench_soak_update [--updates N] [--seed S] [--warm-up N]
//
// VELMAR_SOAK_UPDATES and VELMAR_SOAK_SEED stand for the options (tools/bench passes none): the default is
// a short run of 12 updates, `VELMAR_SOAK_UPDATES=100 tools/bench soak` the long one. Prints the seed, the
// updates by fault, every failed one, the figures at the start, after the warm-up and at the end, and the
// time per update; exits with 1 when an update ended on the wrong text or a figure grew beyond its bound.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include "bench/support/BenchMain.h"
#include "bench/support/SimulatorProcess.h"
#include "platform/usb/UsbBus.h"
#include "port/PortUSB.h"
#include "resources/Embedded.h"
#include "update/IProgress.h"
#include "update/UpdateEngine.h"
#include "usb/DeviceFilter.h"
#include "usb/Factory.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's quarantine holds freed memory back from reuse, and resident memory would grow
// with it: without one the soak's figures mean what they do in the normal build.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=0";
}
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kCompleted = "ShowMessage Update completed successfully.";
constexpr const char* kLostContact = "ShowMessage ERROR: Lost contact with Velmar Varud.";
constexpr const char* kTimeout = "ShowMessage ERROR: Timeout: No reply from synth";

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// --- What the process holds --------------------------------------------------------------------------------

struct Figures
{
    long fds = 0;
    long threads = 0;
    long rssKiB = 0;
};

long CountEntries(const char* folder)
{
    std::error_code error;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++n;
    return n;
}

long RssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

Figures Measure()
{
    // The listing of /proc/self/fd holds one descriptor of its own while it is read.
    return {CountEntries("/proc/self/fd") - 1, CountEntries("/proc/self/task"), RssKiB()};
}

// --- The faults --------------------------------------------------------------------------------------------

enum class Kind { Clean, SlowReboot, Silence, Refusal, Crc, PulledCable };

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Clean: return "clean";
    case Kind::SlowReboot: return "slow reboot";
    case Kind::Silence: return "silence";
    case Kind::Refusal: return "refusal";
    case Kind::Crc: return "CRC error";
    case Kind::PulledCable: return "pulled cable";
    }
    return "?";
}

// One update's plan: how velmar-sim misbehaves and the text the tool must end on.
struct Plan
{
    Kind kind = Kind::Clean;
    std::string fault;  // velmar-sim's --fault, empty for none
    int rebootDelayMs = 50;
    bool update = true;  // false: the fault strikes while the instrument is identified, no update is started
    std::string last;    // the last report: the engine's last message, or the status line without an update
    std::string fired;   // the line velmar-sim logs when the fault strikes, empty when the text shows it
    std::string phase;   // for the counts: where it struck
};

// The phases at which the cable is pulled with a transfer unanswered, as the tests pull it.
struct PullPhase
{
    const char* phase;
    const char* fault;
    bool update;
    const char* last;
};

const PullPhase kPullPhases[] = {
    {"identification", "pull:control:3", false, "ShowStatus Your current OS is v1.40."},
    {"version queries", "pull:Ctrl.QryVersionSpec:1", false, kLostContact},
    {"erase", "pull:erase:2", true, kLostContact},
    {"data", "pull:data:3", true, kLostContact},
    {"end", "pull:end:1", true, kLostContact},
    {"reboot into the update firmware", "pull:reboot:1", true,
     "ShowMessage ERROR: Synth is still not in update mode after reboot."},
    {"restart into the new OS", "pull:reboot:2", true, kCompleted},
};

// 12 MiB: 192 erase blocks of 64 KiB, then 257 data blocks of up to 49,130 bytes.
constexpr int kEraseBlocks = 192;
constexpr int kDataBlocks = 257;

class CPlanner
{
public:
    explicit CPlanner(unsigned seed) : m_random(seed) {}

    Plan Next()
    {
        Plan plan;
        plan.kind = Kind(Deal(m_kinds, 6));
        plan.rebootDelayMs = Between(20, 300);
        switch (plan.kind) {
        case Kind::Clean: plan.last = kCompleted; break;
        case Kind::SlowReboot:
            plan.rebootDelayMs = Between(1000, 3000);
            plan.last = kCompleted;
            plan.phase = std::to_string(plan.rebootDelayMs / 500 * 500) + "-" +
                         std::to_string(plan.rebootDelayMs / 500 * 500 + 499) + " ms";
            break;
        case Kind::Silence: Silence(plan); break;
        case Kind::Refusal: Refusal(plan); break;
        case Kind::Crc: Crc(plan); break;
        case Kind::PulledCable: Pull(plan); break;
        }
        return plan;
    }

private:
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    // The next of the numbers 0 to count - 1 in a shuffled deck, shuffled anew when it is used up: every
    // kind of fault, and every phase of a pulled cable, comes up as often as the others in a long run.
    int Deal(std::vector<int>& deck, int count)
    {
        if (deck.empty()) {
            for (int i = 0; i < count; ++i)
                deck.push_back(i);
            std::shuffle(deck.begin(), deck.end(), m_random);
        }
        const int next = deck.back();
        deck.pop_back();
        return next;
    }

    void Silence(Plan& plan)
    {
        const struct
        {
            const char* message;
            int count;
        } targets[] = {{"Ctrl.QryProtocol", 1},
                       {"IT.ReqErase", kEraseBlocks},
                       {"IT.ReqXfrData", kDataBlocks},
                       {"IT.ReqXfrEnd", 1}};
        const auto& target = targets[Between(0, 3)];
        plan.phase = target.message;
        plan.fault = "silent:" + plan.phase + ":" + std::to_string(Between(1, target.count));
        plan.last = kTimeout;
        plan.fired = "fault: stays silent";
    }

    void Refusal(Plan& plan)
    {
        switch (Between(0, 2)) {
        case 0: {
            const int n = Between(1, kEraseBlocks);
            plan.phase = "erase";
            plan.fault = "refuse:IT.ReqErase:" + std::to_string(n);
            plan.last =
                "ShowMessage ERROR: Synth refused to erase block " + std::to_string(n - 1) + " (result 1).";
            break;
        }
        case 1: {
            const int n = Between(1, kDataBlocks);
            plan.phase = "data";
            plan.fault = "refuse:IT.ReqXfrData:" + std::to_string(n);
            plan.last = "ShowMessage ERROR: Synth refused data block " + std::to_string(n) + " (result 1).";
            break;
        }
        default:
            plan.phase = "end";
            plan.fault = "refuse:IT.ReqXfrEnd:1";
            plan.last = "ShowMessage ERROR: Synth did not accept the update's checksum (result 1).";
            break;
        }
    }

    // The port tells every protocol of the broken frame in the order of their identifiers: during the
    // transfer its client speaks first, and the engine's text comes last either way.
    void Crc(Plan& plan)
    {
        if (Between(0, 1) == 0) {
            plan.phase = "Ctrl.QryVersion";
            plan.fault = "crc:Ctrl.QryVersion:1";
        } else {
            plan.phase = "IT.ReqXfrData";
            plan.fault = "crc:IT.ReqXfrData:" + std::to_string(Between(1, kDataBlocks));
        }
        plan.last = "ShowMessage CtrlProtocol::OnError 2 (Message CRC error)";
        plan.fired = "fault: reply with a wrong CRC";
    }

    void Pull(Plan& plan)
    {
        const PullPhase& phase = kPullPhases[Deal(m_pullPhases, int(std::size(kPullPhases)))];
        plan.phase = phase.phase;
        plan.fault = phase.fault;
        plan.update = phase.update;
        plan.last = phase.last;
        plan.fired = "fault: the cable is pulled";
    }

    std::mt19937 m_random;
    std::vector<int> m_kinds;
    std::vector<int> m_pullPhases;
};

// --- velmar-sim as a process -------------------------------------------------------------------------------

// One instrument, instant timing, the plan's reboot delay and fault; its log goes to `logPath`.
pid_t StartSimulator(uint16_t port, const Plan& plan, const std::string& logPath)
{
    std::vector<std::string> options{"--port",  std::to_string(port), "--timing",
                                     "instant", "--reboot-delay-ms",  std::to_string(plan.rebootDelayMs)};
    if (!plan.fault.empty()) {
        options.push_back("--fault");
        options.push_back(plan.fault);
    }
    return bench::StartSimulator(VELMAR_SIM_PROGRAM, options, logPath);
}

bool LogHas(const std::string& path, const std::string& text)
{
    std::ifstream log(path);
    std::string line;
    while (std::getline(log, line))
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// --- The window's part -------------------------------------------------------------------------------------

class CRecordingProgress : public IProgress
{
public:
    void ShowProgress(int) override {}
    void ShowMessage(const wxString& text) override { calls.push_back("ShowMessage " + text.ToStdString()); }
    void ShowStatus(const wxString& text) override { calls.push_back("ShowStatus " + text.ToStdString()); }
    void ShowOsInfo(const wxString& text) override { calls.push_back("ShowOsInfo " + text.ToStdString()); }
    void EnableUpdate(bool enable) override { calls.push_back(enable ? "EnableUpdate 1" : "EnableUpdate 0"); }

    bool Has(const std::string& call) const
    {
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // The last message when an update was started, else the last message or status line.
    std::string LastReport(bool update) const
    {
        const std::string kind = update ? "ShowMessage " : "Show";
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->rfind(kind, 0) == 0)
                return *it;
        return std::string();
    }

    std::vector<std::string> calls;
};

// Runs the event loop until `done` holds or the limit passes.
template <class Done>
bool RunLoop(Done done, Clock::duration limit)
{
    wxEventLoopBase& loop = *wxEventLoopBase::GetActive();
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        wxTheApp->ProcessPendingEvents();
        loop.DispatchTimeout(0);
        // Sleeps until an event is queued (queuing one wakes the active loop) or a timer is due.
        if (!wxTheApp->HasPendingEvents())
            loop.DispatchTimeout(10);
    }
    return true;
}

void RunFor(Clock::duration span)
{
    const auto end = Clock::now() + span;
    RunLoop([&] { return Clock::now() >= end; }, span + 1s);
}

// The objects the window makes for its life, and one update through them.
class CWindowRun
{
public:
    CWindowRun(std::span<const unsigned char> image, const Plan& plan, const std::string& simLog)
        : m_image(image),
          m_plan(plan),
          m_simLog(simLog),
          m_factory(std::make_unique<Ondel::USB::CFactory>(nullptr, -1)),
          m_port(std::make_unique<Ondel::Port::CPortUSB>(m_factory.get(), Ondel::USB::DeviceFilter(32, 0),
                                                         nullptr, false)),
          m_engine(std::make_unique<CUpdateEngine>(&progress, m_port.get(), nullptr))
    {
        m_engine->ValidateImage(m_image.data(), uint32_t(m_image.size()));
    }
    // The engine leaves the port first; the port's stream closes its device through the factory's manager.
    ~CWindowRun()
    {
        m_engine.reset();
        m_port.reset();
        m_factory.reset();
    }

    // Returns an empty text when the update ended as planned, else what went wrong.
    std::string Run()
    {
        if (!m_plan.update) {
            // The fault strikes while the instrument is identified; it comes back and is opened again.
            if (!Await([&] { return m_port->IsOpen() && progress.LastReport(false) == m_plan.last; }, 30s))
                return "did not end on its text";
            return Settle();
        }
        if (!Await([&] { return progress.Has("EnableUpdate 1"); }, 30s))
            return "the instrument was not offered for the update";
        if (!m_engine->StartUpdate(m_image.data(), uint32_t(m_image.size())))
            return "the update did not start";
        if (!Await([&] { return !m_engine->IsBusy(); }, 120s))
            return "the update did not end";
        // After a pulled cable the instrument comes back and is opened again, and by then the engine has
        // heard of the removal: a failed write may have ended the update just before it.
        if (m_plan.kind == Kind::PulledCable &&
            !Await([&] { return m_port->IsOpen() && progress.LastReport(true) == m_plan.last; }, 30s))
            return m_port->IsOpen() ? "ended on another text" : "the instrument was not opened again";
        if (progress.LastReport(true) != m_plan.last)
            return "ended on another text";
        return Settle();
    }

    CRecordingProgress progress;

private:
    // Runs the loop until `done`. When the instrument has gone silent as planned and nothing has happened
    // for a second, the running time-out is fired at once: the user would see the same 20 s later.
    template <class Done>
    bool Await(Done done, Clock::duration limit)
    {
        std::size_t seen = progress.calls.size();
        auto quietSince = Clock::now();
        return RunLoop(
            [&] {
                if (done())
                    return true;
                if (progress.calls.size() != seen) {
                    seen = progress.calls.size();
                    quietSince = Clock::now();
                }
                if (m_plan.kind == Kind::Silence && Clock::now() - quietSince > 1s) {
                    if (LogHas(m_simLog, m_plan.fired))
                        FireTimeout();
                    quietSince = Clock::now();
                }
                return false;
            },
            limit);
    }

    void FireTimeout()
    {
        CITProtocol* transfer = m_engine->GetTransfer();
        if (transfer != nullptr && transfer->IsTimeoutRunning())
            transfer->Expire();
        else if (m_engine->IsTimeoutRunning())
            m_engine->Expire();
    }

    // Nothing comes after the last word: no late completion from the lost device, no second report.
    std::string Settle()
    {
        const std::size_t calls = progress.calls.size();
        RunFor(50ms);
        if (progress.calls.size() != calls)
            return "came after the end: " + progress.calls.back();
        return std::string();
    }

    std::span<const unsigned char> m_image;
    const Plan& m_plan;
    const std::string& m_simLog;
    std::unique_ptr<Ondel::USB::CFactory> m_factory;
    std::unique_ptr<Ondel::Port::CPortUSB> m_port;
    std::unique_ptr<CUpdateEngine> m_engine;
};

// --- Options -----------------------------------------------------------------------------------------------

struct Options
{
    int updates = 12;
    unsigned seed = 0;
    int warmUp = -1;  // -1: a tenth of the updates, at least 2 and at most 10
};

bool ParseNumber(const char* text, long low, long high, long& out)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    long value = 0;
    if (const char* text = std::getenv("VELMAR_SOAK_UPDATES")) {
        if (!ParseNumber(text, 1, 100000, value))
            return false;
        options.updates = int(value);
    }
    options.seed = std::random_device{}();
    if (const char* text = std::getenv("VELMAR_SOAK_SEED")) {
        if (!ParseNumber(text, 0, 0xFFFFFFFFL, value))
            return false;
        options.seed = unsigned(value);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* text = argv[++i];
        if (name == "--updates" && ParseNumber(text, 1, 100000, value))
            options.updates = int(value);
        else if (name == "--seed" && ParseNumber(text, 0, 0xFFFFFFFFL, value))
            options.seed = unsigned(value);
        else if (name == "--warm-up" && ParseNumber(text, 0, 100000, value))
            options.warmUp = int(value);
        else
            return false;
    }
    if (options.warmUp < 0)
        options.warmUp = std::clamp(options.updates / 10, 2, 10);
    options.warmUp = std::min(options.warmUp, options.updates);
    return true;
}

// --- The run -----------------------------------------------------------------------------------------------

// How much the figures may grow after the warm-up.
constexpr long kFdBound = 2;
constexpr long kThreadBound = 2;
constexpr long kRssBoundKiB = 8 * 1024;

struct Tally
{
    int runs = 0;
    int failed = 0;
    double ms = 0;
    std::map<std::string, int> phases;
};

void PrintFigures(const char* when, const Figures& f)
{
    std::printf("  %-28s fds %3ld  threads %3ld  RSS %7.1f MiB\n", when, f.fds, f.threads, f.rssKiB / 1024.0);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--updates N] [--seed S] [--warm-up N]\n", argv[0]);
        return 2;
    }
    bench::CBenchLoop loop;
    if (!loop.IsOk())
        return 2;

    char scratchTemplate[] = "/tmp/velmar-soak.XXXXXX";
    const char* scratch = mkdtemp(scratchTemplate);
    if (scratch == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string simLog = std::string(scratch) + "/velmar-sim.log";
    std::printf("soak: %d updates, seed %u (again: --seed %u), warm-up %d\n", options.updates, options.seed,
                options.seed, options.warmUp);
    std::fflush(stdout);

    const auto image = resources::OsImage();
    const uint16_t port = bench::FreeLoopbackPort();
    CPlanner planner(options.seed);
    std::map<Kind, Tally> tallies;
    std::vector<std::string> failures;
    std::vector<double> times;
    Figures start{}, warm{}, end{}, peak{};
    {
        platform::usb::CUsbBus bus;
        bus.AddVirtualBus(port);
        RunFor(50ms);
        start = Measure();
        for (int i = 0; i < options.updates; ++i) {
            const Plan plan = planner.Next();
            const auto begun = Clock::now();
            const pid_t simulator = StartSimulator(port, plan, simLog);
            std::string failure;
            {
                CWindowRun window(image, plan, simLog);
                failure = window.Run();
                if (!failure.empty())
                    failure += " (last: " + window.progress.LastReport(plan.update) + ")";
            }
            const double ms = Ms(Clock::now() - begun);
            RunFor(20ms);
            const Figures now = Measure();
            bench::StopSimulator(simulator);
            if (failure.empty() && !plan.fired.empty() && !LogHas(simLog, plan.fired))
                failure = "velmar-sim did not log \"" + plan.fired + "\"";

            Tally& tally = tallies[plan.kind];
            ++tally.runs;
            tally.ms += ms;
            if (!plan.phase.empty())
                ++tally.phases[plan.phase];
            times.push_back(ms);
            if (!failure.empty()) {
                ++tally.failed;
                failures.push_back("update " + std::to_string(i + 1) + ", " + KindName(plan.kind) +
                                   (plan.fault.empty() ? "" : " (" + plan.fault + ")") + ": " + failure);
                std::printf("  FAILED %s\n", failures.back().c_str());
                std::fflush(stdout);
            }
            if (i + 1 == options.warmUp)
                warm = peak = now;
            if (i + 1 > options.warmUp) {
                peak.fds = std::max(peak.fds, now.fds);
                peak.threads = std::max(peak.threads, now.threads);
                peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
            }
            end = now;
        }
    }
    wxEventLoopBase::SetActive(nullptr);
    std::filesystem::remove_all(scratch);

    std::printf("updates by fault (failed / run, mean time):\n");
    for (const auto& [kind, tally] : tallies) {
        std::printf("  %-14s %3d / %3d  %7.0f ms", KindName(kind), tally.failed, tally.runs,
                    tally.ms / tally.runs);
        std::string where;
        for (const auto& [phase, n] : tally.phases)
            where += (where.empty() ? "" : ", ") + phase + " " + std::to_string(n);
        std::printf("%s%s\n", where.empty() ? "" : "   at: ", where.c_str());
    }
    std::sort(times.begin(), times.end());
    double total = 0;
    for (double t : times)
        total += t;
    std::printf("time per update: mean %.0f ms, median %.0f ms, longest %.0f ms; %d updates in %.1f s\n",
                total / double(times.size()), times[times.size() / 2], times.back(), int(times.size()),
                total / 1000);
    std::printf("the process (after each update, its window's objects gone):\n");
    PrintFigures("at the start", start);
    PrintFigures("after the warm-up", warm);
    PrintFigures("at the end", end);
    PrintFigures("highest after the warm-up", peak);
    const bool fdsHeld = peak.fds - warm.fds <= kFdBound;
    const bool threadsHeld = peak.threads - warm.threads <= kThreadBound;
    const bool rssHeld = peak.rssKiB - warm.rssKiB <= kRssBoundKiB;
    std::printf(
        "growth after the warm-up: fds %+ld (bound %ld), threads %+ld (bound %ld), RSS %+.1f MiB "
        "(bound %.0f MiB)%s\n",
        peak.fds - warm.fds, kFdBound, peak.threads - warm.threads, kThreadBound,
        (peak.rssKiB - warm.rssKiB) / 1024.0, kRssBoundKiB / 1024.0,
        fdsHeld && threadsHeld && rssHeld ? "" : "  EXCEEDED");
    const int failedCount = int(failures.size());
    std::printf("%d of %d updates ended on the wrong text\n", failedCount, options.updates);
    return failedCount == 0 && fdsHeld && threadsHeld && rssHeld ? 0 : 1;
}
