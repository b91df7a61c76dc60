// velmar-sim: exports a simulated Velmar Varud over USB/IP on 127.0.0.1 and logs what it receives and shows.
#include "sim/Instrument.h"
#include "sim/ProgramOptions.h"
#include "sim/RecordingReader.h"
#include "sim/Replay.h"
#include "sim/UsbIpServer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Also the server's log sink, so it may run on the main thread or the server's. Each line goes out
// in one printf call.
void PrintLine(const std::string& line)
{
    // Set on the first call, so times count from the first line printed, which shows about 0.000.
    static const auto start = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[%9.3f] %s\n", seconds, line.c_str());
    // Without the flush, lines would sit in the buffer when stdout is a pipe or a file.
    std::fflush(stdout);
}

// The instruments of the recording, one per recorded unit, each playing its part.
bool AddReplays(sim::CUsbIpServer& server, const sim::ProgramOptions& options,
                std::vector<std::unique_ptr<sim::CReplay>>& replays)
{
    std::ifstream file(options.replay, std::ios::binary);
    std::string text, error;
    if (file) {
        std::ostringstream read;
        read << file.rdbuf();
        text = read.str();
    }
    const auto recording = file ? sim::ReadRecording(text, error) : std::nullopt;
    if (!recording) {
        std::fprintf(stderr, "velmar-sim: %s: %s\n", options.replay.c_str(),
                     file ? error.c_str() : "cannot be read");
        return false;
    }
    for (const sim::RecordedUnit& unit : recording->units) {
        auto replay = std::make_unique<sim::CReplay>(unit, options.replaySpeed, [](const std::string& line) {
            PrintLine(line);
            std::fprintf(stderr, "velmar-sim: %s\n", line.c_str());
        });
        const int index = server.AddInstrument(replay->Config());
        server.WithInstrument(index, [&](sim::CInstrument& instrument) { replay->Attach(instrument); });
        PrintLine(server.BusId(index) + ": replays unit " + std::to_string(unit.unit) + " (" + unit.binding +
                  ") of " + options.replay + ", " + std::to_string(unit.events.size()) + " events, at " +
                  std::to_string(options.replaySpeed) + " x its pace");
        replays.push_back(std::move(replay));
    }
    return true;
}

// The configured instruments, those that come later unplugged until their time.
void AddInstruments(sim::CUsbIpServer& server, const sim::ProgramOptions& options)
{
    for (int i = 0; i < options.instruments; ++i) {
        const sim::InstrumentConfig config = options.ConfigFor(i);
        const int index = server.AddInstrument(config);
        if (options.plugAfter.count(i))
            server.Unplug(index);
        const std::string prefix = server.BusId(index) + ": ";
        PrintLine(prefix + "serial " + config.serial + ", timing " + config.timing.name);
        for (const auto& fault : config.faults.All())
            PrintLine(prefix + "fault: " + sim::DescribeFault(fault));
    }
}

// An instrument's twin waits off the bus until the instrument it copies first leaves it to reboot.
struct Twin
{
    int of;
    int index;
};

std::vector<Twin> AddTwins(sim::CUsbIpServer& server, const sim::ProgramOptions& options)
{
    std::vector<Twin> twins;
    for (const int of : options.twinOnReboot) {
        sim::InstrumentConfig config = options.ConfigFor(of);
        config.faults.Clear();
        const int index = server.AddInstrument(config);
        server.Unplug(index);
        twins.push_back({of, index});
        PrintLine(server.BusId(index) + ": serial " + config.serial + ", the twin of " + server.BusId(of) +
                  ", plugged in at its first reboot");
    }
    return twins;
}

// Plugs in the twins whose instrument is away rebooting; true while some still wait.
bool PlugTwins(sim::CUsbIpServer& server, std::vector<Twin>& twins)
{
    for (auto it = twins.begin(); it != twins.end();) {
        bool rebooting = false;
        server.WithInstrument(it->of, [&](sim::CInstrument& instrument) {
            rebooting = instrument.RebootCount() > 0 && !instrument.IsOnBus();
        });
        if (rebooting) {
            server.Plug(it->index);
            PrintLine(server.BusId(it->index) + ": plugged in, the twin of " + server.BusId(it->of));
            it = twins.erase(it);
        } else {
            ++it;
        }
    }
    return !twins.empty();
}

// Plugs in the instruments whose time has come; returns how long until the next one (at most `next`).
std::chrono::milliseconds PlugLater(sim::CUsbIpServer& server,
                                    std::map<int, std::chrono::milliseconds>& later,
                                    std::chrono::milliseconds now, std::chrono::milliseconds next)
{
    for (auto it = later.begin(); it != later.end();) {
        if (it->second <= now) {
            server.Plug(it->first);
            PrintLine(server.BusId(it->first) + ": plugged in");
            it = later.erase(it);
        } else {
            next = std::min(next, it->second - now);
            ++it;
        }
    }
    return next;
}

// Waits for a stop signal, plugging in the instruments that come later when their time has come.
int WaitForStop(sim::CUsbIpServer& server, const sim::ProgramOptions& options, std::vector<Twin> twins,
                const sigset_t& stopSignals)
{
    const auto start = std::chrono::steady_clock::now();
    auto later = options.plugAfter;
    for (;;) {
        const auto now =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        auto next = std::chrono::milliseconds(PlugTwins(server, twins) ? 20 : 60000);
        next = PlugLater(server, later, now, next);
        timespec wait{static_cast<time_t>(next.count() / 1000),
                      static_cast<long>(next.count() % 1000) * 1000000L};
        const int taken = sigtimedwait(&stopSignals, nullptr, &wait);
        if (taken == SIGINT || taken == SIGTERM)
            return taken;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string error;
    const auto options = sim::ParseProgramOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "velmar-sim: %s\n%s", error.c_str(), sim::ProgramUsage().c_str());
        return 2;
    }
    if (options->help) {
        std::printf("%s", sim::ProgramUsage().c_str());
        return 0;
    }

    // Ctrl-C and SIGTERM are taken by sigwait below; the server's thread inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    sim::CUsbIpServer server(options->port);
    server.SetLogSink(PrintLine);
    std::vector<std::unique_ptr<sim::CReplay>> replays;
    if (!options->replay.empty()) {
        if (!AddReplays(server, *options, replays))
            return 1;
    } else {
        AddInstruments(server, *options);
    }
    std::vector<Twin> twins = AddTwins(server, *options);
    if (!server.Start()) {
        std::fprintf(stderr, "velmar-sim: %s\n", server.Error().c_str());
        return 1;
    }
    const int signal = WaitForStop(server, *options, std::move(twins), stopSignals);
    PrintLine(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
    server.Stop();
    return 0;
}
