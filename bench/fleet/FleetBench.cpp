// Whole updates of N = 1, 2, 4 and 8 simulated instruments at once through the fleet (as `update --all`
// runs it), high-speed profile and the default reboot delay, against velmar-sim started as a process of its
// own, so that this process's CPU time is the tool's alone. Prints per N: the wall time from the start to
// the last result and its ratio to N = 1, the tool's CPU time per image byte and its ratio to N = 1, the
// longest pass of the event loop (the passes holding the transfer's 50 ms pause after erasing are counted
// apart), and the longest identification of one instrument (what the scan costs the event loop for each
// instrument that arrives or comes back).
// VELMAR_BENCH_RUNS sets the runs per N (default 1); the quickest counts.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

#include "fleet/FleetUpdate.h"
#include "fleet/IFleetObserver.h"
#include "platform/usb/UsbBus.h"
#include "resources/Embedded.h"
#include "usb/DeviceDescription.h"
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

// A free loopback port (the kernel's pick, released again for velmar-sim to take).
uint16_t FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

pid_t StartSimulator(uint16_t port, int instruments)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        const std::string portText = std::to_string(port), count = std::to_string(instruments);
        execl(VELMAR_SIM_PROGRAM, "velmar-sim", "--port", portText.c_str(), "--instruments", count.c_str(),
              "--timing", "high", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void StopSimulator(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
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

struct Run {
    bool ok = false;
    std::string failure;
    double wallMs = 0;
    double cpuSeconds = 0;
    double longestPassMs = 0;       // besides the passes holding a pause
    double longestPausePassMs = 0;  // the passes that held the 50 ms pause
    double longestScanMs = 0;       // identifying one instrument
};

// Runs the loop until `done` or the limit; returns the longest passes, apart for those that held a pause.
template <class Done>
bool RunLoop(Done done, std::chrono::seconds limit, Observer* observer = nullptr, Run* run = nullptr)
{
    wxEventLoopBase& loop = *wxEventLoopBase::GetActive();
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        const int sendingBefore = observer ? observer->sending : 0;
        const auto start = Clock::now();
        wxTheApp->ProcessPendingEvents();
        loop.DispatchTimeout(0);
        const double busy = Ms(Clock::now() - start);
        if (!wxTheApp->HasPendingEvents())
            loop.DispatchTimeout(10);
        if (run && observer->sending != sendingBefore)
            run->longestPausePassMs = std::max(run->longestPausePassMs, busy);
        else if (run)
            run->longestPassMs = std::max(run->longestPassMs, busy);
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
    const uint16_t port = FreePort();
    const pid_t simulator = StartSimulator(port, instruments);
    const auto image = resources::OsImage();
    {
        platform::usb::CUsbBus bus;
        bus.AddVirtualBus(port);
        wxEvtHandler owner;
        Ondel::USB::CFactory factory(&owner, -1);
        if (!RunLoop([&] { return CFleetUpdate::Attached(*factory.GetManager()).size() == size_t(instruments); },
                     std::chrono::seconds(30))) {
            run.failure = "the instruments were not found";
            StopSimulator(simulator);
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
        } else if (!RunLoop([&] { return observer.finished; }, std::chrono::seconds(600), &observer, &run)) {
            run.failure = "no end";
        } else if (!observer.failures.empty()) {
            run.failure = observer.failures.front();
        } else {
            run.ok = true;
        }
        run.wallMs = Ms(Clock::now() - start);
        run.cpuSeconds = CpuSeconds() - cpuBefore;
    }
    StopSimulator(simulator);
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
    const char* runsText = std::getenv("VELMAR_BENCH_RUNS");
    const int runs = runsText && std::atoi(runsText) > 0 ? std::atoi(runsText) : 1;
    const double imageBytes = double(resources::OsImage().size());

    std::printf("fleet update, high-speed profile, default reboot delay, velmar-sim in its own process\n");
    std::printf("%3s %10s %7s %14s %7s %13s %13s %11s\n", "N", "wall ms", "x one", "CPU ns/byte", "x one",
                "longest pass", "pause passes", "ident ms");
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
        std::printf("%3d %10.0f %7.3f %14.3f %7.3f %10.1f ms %10.1f ms %11.1f\n", n, best.wallMs,
                    best.wallMs / oneWall, perByte, perByte / onePerByte, best.longestPassMs, best.longestPausePassMs,
                    best.longestScanMs);
    }
    std::printf("targets: 8 in at most 1.3 x the time of one; CPU per byte within 10 %%; no pass over 50 ms besides "
                "the pauses\n");
    return 0;
}
