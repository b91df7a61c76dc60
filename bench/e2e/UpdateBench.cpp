// A whole update, headless, through the tool's own layers (engine, clients, USB port, USB layer, virtual
// bus) against a simulated instrument exported over USB/IP on 127.0.0.1, with the instant and with the
// high-speed timing profile. Beside it, in the same run, a raw client sends the transfer's frames
// stop-and-wait straight through the virtual-bus transport, without the tool's layers: with the instant
// profile without and with the transfer client's 50 ms pause after erasing, and with the high-speed
// profile with the pause, which shows what the virtual bus and the simulated instrument cost by themselves
// on this machine (the floor under the tool's ratio to the model). Prints, for each run: the total time and
// the time of each phase; for the transfer (first erase sent to end acknowledgement received): its time, the
// ratio to the raw client's, the ratio to the lower bound that the profile's own model gives for the same
// frames (with the 50 ms pause), the longest stalls of the event loop, the memory allocations of the GUI
// thread per data block, and the sends that had to wait in the USB layer for the previous write to end. Each
// figure is the quickest of three runs (VELMAR_BENCH_RUNS sets another number; VELMAR_BENCH_EACH=1 prints
// every run of the tool).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include "bench/support/BenchMain.h"
#include "bench/support/CountingNew.h"
#include "log/Log.h"
#include "platform/DeviceRegistry.h"
#include "platform/usb/InterfaceClasses.h"
#include "platform/usb/UsbBus.h"
#include "platform/usb/UsbIpTransport.h"
#include "port/PortUSB.h"
#include "protocol/it/ITMessages.h"
#include "protocol/ui/UIMessages.h"
#include "resources/Embedded.h"
#include "sim/UsbIpServer.h"
#include "update/IProgress.h"
#include "update/ITProtocol.h"
#include "update/UpdateEngine.h"
#include "usb/DeviceFilter.h"
#include "usb/Factory.h"

namespace {

using Clock = std::chrono::steady_clock;

// --- Allocations of the GUI thread (a replaced operator new) ----------------------------------------------

long g_guiAllocations = 0;
std::thread::id g_guiThread;

void CountAllocation()
{
    if (std::this_thread::get_id() == g_guiThread)
        ++g_guiAllocations;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

uint32_t Get32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// --- What the tool sends and receives, with times ----------------------------------------------------------

struct Frame
{
    bool sent = false;  // else received
    int protocol = 0;
    int msgId = 0;
    uint32_t offset = 0;  // of its bytes in the byte log (sent frames only)
    uint32_t length = 0;
    Clock::time_point at;
    long guiAllocations = 0;  // the GUI thread's count when it went or came
};

// Both logs are allocated before the update starts, so that keeping them allocates nothing on the way.
struct FrameLog
{
    FrameLog()
    {
        frames.reserve(4096);
        bytes.resize(16u << 20);
    }
    void Add(bool sent, const uint8_t* data, uint32_t length)
    {
        // A frame that no longer fits is left out whole: its bytes are read back from the log later.
        if (frames.size() == frames.capacity() || length < 16 || (sent && used + length > bytes.size()))
            return;
        Frame f{sent,   int(Get32(data + 4)), int(Get32(data + 12)), used,
                length, Clock::now(),         g_guiAllocations};
        if (sent) {
            std::memcpy(bytes.data() + used, data, length);
            used += length;
        }
        frames.push_back(f);
    }
    std::vector<Frame> frames;
    std::vector<uint8_t> bytes;
    uint32_t used = 0;
};

// Whether the tool's port records its conversation, as every update does (the run's log is started then, in
// a folder of the bench's own).
bool g_recording = false;

// The tool's USB port, noting every frame on its way.
class CLoggingPort : public Ondel::Port::CPortUSB
{
public:
    CLoggingPort(Ondel::USB::CFactory* factory, FrameLog& log)
        : CPortUSB(factory, Ondel::USB::DeviceFilter(32, 0), nullptr, false), m_log(log)
    {
    }
    int32_t SendAsync(Tavik::Port::CProtocolBase* protocol, CBitStream& stream) override
    {
        m_log.Add(true, stream.GetData(), stream.GetPos() / 8);
        const auto start = Clock::now();
        const int32_t writeId = CPortUSB::SendAsync(protocol, stream);
        // A send returns at once unless the USB layer makes it wait for the previous write.
        const auto spent = Clock::now() - start;
        if (spent > std::chrono::microseconds(500)) {
            ++slowSends;
            slowSendMs += Ms(spent);
        }
        return writeId;
    }

    long slowSends = 0;
    double slowSendMs = 0;
    int OnReceive(CBitStream& stream) override
    {
        m_log.Add(false, stream.GetData(), stream.GetSize() / 8);
        return CPortUSB::OnReceive(stream);
    }

private:
    FrameLog& m_log;
};

// The window's part: notes when each text appeared.
class CTimedProgress : public IProgress
{
public:
    CTimedProgress() { texts.reserve(256); }
    void ShowProgress(int) override {}
    void ShowMessage(const wxString& text) override { Note(text); }
    void ShowStatus(const wxString& text) override { Note(text); }
    void ShowOsInfo(const wxString&) override {}
    void EnableUpdate(bool enable) override { enabled = enable; }

    void Note(const wxString& text)
    {
        texts.push_back({text.ToStdString(), Clock::now()});
        if (text.StartsWith("ERROR") || text.StartsWith("Unexpected") || text.Contains("State seems broken"))
            failed = true;
        if (text == "Update completed successfully.")
            completed = true;
    }
    const Clock::time_point* When(const std::string& prefix) const
    {
        for (const auto& t : texts)
            if (t.first.rfind(prefix, 0) == 0)
                return &t.second;
        return nullptr;
    }

    std::vector<std::pair<std::string, Clock::time_point>> texts;
    bool enabled = false;
    bool completed = false;
    bool failed = false;
};

// --- The event loop, with the longest time it was kept from running ----------------------------------------

// Passes of the loop that kept it from running for more than a few milliseconds.
struct LoopWatch
{
    LoopWatch() { stalls.reserve(4096); }
    Clock::time_point from{};
    std::vector<std::pair<Clock::time_point, Clock::duration>> stalls;  // start and length
};

// Runs the loop until `done` or the limit; every pass that starts inside the watch's window counts.
template <class Done>
bool RunLoop(Done done, std::chrono::seconds limit, LoopWatch* watch = nullptr)
{
    wxEventLoopBase& loop = *wxEventLoopBase::GetActive();
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        const auto start = Clock::now();
        wxTheApp->ProcessPendingEvents();
        loop.DispatchTimeout(0);
        const auto busy = Clock::now() - start;
        // Sleeps until an event is queued (queuing one wakes the active loop) or a timer is due.
        if (!wxTheApp->HasPendingEvents())
            loop.DispatchTimeout(10);
        if (watch && start >= watch->from && busy > std::chrono::milliseconds(2) &&
            watch->stalls.size() < watch->stalls.capacity())
            watch->stalls.push_back({start, busy});
    }
    return true;
}

// --- The tool's whole update
// --------------------------------------------------------------------------------

struct ToolRun
{
    bool ok = false;
    std::string failure;
    double connectMs = 0, totalMs = 0;
    double toUpdateModeMs = 0, eraseMs = 0, pauseMs = 0, dataMs = 0, restartMs = 0;
    double transferMs = 0;       // first erase sent to the end acknowledgement
    double modelMs = 0;          // the profile's lower bound for the same frames, pause included
    double pauseStallMs = 0;     // the pass of the loop that held the pause after the last erase
    double transferStallMs = 0;  // the longest other pass during the transfer
    double outsideStallMs = 0;   // the longest pass outside the transfer (reboots, reconnects)
    uint32_t dataBlocks = 0;
    long slowSends = 0;  // sends that took over 0.5 ms, and how long they took in all
    double slowSendMs = 0;
    long dataAllocations = 0;
    double allocationsPerBlock = 0;
    std::vector<std::vector<uint8_t>> transferFrames;  // what the transfer client sent, for the raw client
    std::size_t firstErase = 0;                        // index of the first erase among them
    std::size_t lastErase = 0;                         // and of the last, which the pause follows
};

sim::InstrumentConfig Config(const sim::TimingProfile& timing)
{
    sim::InstrumentConfig config;
    config.timing = timing;
    return config;
}

// The display's texts and progress values are not answered.
bool IsAnswered(int protocol, int msgId)
{
    using namespace Tavik::Protocol;
    return !(protocol == UI::kProtocolId && (msgId == UI::CReqText::kId || msgId == UI::CReqProgress::kId));
}

// The profile's model, as the simulated instrument applies it: an answered request costs its own transfer,
// the instrument's work and its reply's transfer, one after the other; an unanswered frame costs nothing
// that the next request would wait for.
double ModelMs(const sim::TimingProfile& timing, const FrameLog& log, std::size_t from, std::size_t to)
{
    using namespace Tavik::Protocol;
    sim::Duration sum{0};
    for (std::size_t i = from; i <= to; ++i) {
        const Frame& f = log.frames[i];
        if (f.sent && !IsAnswered(f.protocol, f.msgId))
            continue;
        sum += timing.Transfer(f.length);
        if (f.sent && f.protocol == IT::kProtocolId && f.msgId == IT::CReqErase::kId)
            sum += timing.eraseBlock;
        if (f.sent && f.protocol == IT::kProtocolId && f.msgId == IT::CReqXfrData::kId)
            sum += timing.Program(f.length);  // the frame's length: a few bytes above the data's
    }
    return std::chrono::duration<double, std::milli>(sum).count() + double(CITProtocol::kPauseAfterEraseMs);
}

ToolRun RunTool(const sim::TimingProfile& timing)
{
    using namespace Tavik::Protocol;
    ToolRun run;
    sim::CUsbIpServer server(0);
    server.AddInstrument(Config(timing));
    if (!server.Start()) {
        run.failure = "server: " + server.Error();
        return run;
    }
    const auto image = resources::OsImage();
    FrameLog log;
    CTimedProgress progress;
    LoopWatch watch;
    {
        platform::usb::CUsbBus bus;
        bus.AddVirtualBus(server.Port());
        const auto start = Clock::now();
        Ondel::USB::CFactory factory(nullptr, -1);
        CLoggingPort port(&factory, log);
        if (g_recording)
            port.StartRecording();
        CUpdateEngine engine(&progress, &port, nullptr);
        engine.ValidateImage(image.data(), uint32_t(image.size()));
        if (!RunLoop([&] { return progress.enabled || progress.failed; }, std::chrono::seconds(30))) {
            run.failure = "the instrument was not found";
            return run;
        }
        const auto connected = Clock::now();
        engine.StartUpdate(image.data(), uint32_t(image.size()));
        watch.from = connected;
        RunLoop([&] { return progress.completed || progress.failed; }, std::chrono::seconds(600), &watch);
        const auto end = Clock::now();
        if (!progress.completed) {
            run.failure = progress.texts.empty() ? "no end" : progress.texts.back().first;
            return run;
        }
        run.connectMs = Ms(connected - start);
        run.totalMs = Ms(end - connected);
        // Find the phases in the frame log.
        const auto isIt = [](const Frame& f, int id) {
            return f.protocol == IT::kProtocolId && f.msgId == id;
        };
        std::size_t firstIt = 0, firstErase = 0, lastEraseAck = 0, firstData = 0, endAck = 0;
        bool haveFirstIt = false, haveErase = false, haveData = false;
        for (std::size_t i = 0; i < log.frames.size(); ++i) {
            const Frame& f = log.frames[i];
            if (f.sent && f.protocol != Ctrl::kProtocolId && !haveFirstIt) {
                firstIt = i;
                haveFirstIt = true;
            }
            if (f.sent && isIt(f, IT::CReqErase::kId) && !haveErase) {
                firstErase = i;
                haveErase = true;
            }
            if (!f.sent && isIt(f, IT::CAckErase::kId))
                lastEraseAck = i;
            if (f.sent && isIt(f, IT::CReqXfrData::kId)) {
                if (!haveData)
                    firstData = i;
                haveData = true;
                ++run.dataBlocks;
            }
            if (!f.sent && isIt(f, IT::CAckXfrEnd::kId))
                endAck = i;
        }
        const auto& F = log.frames;
        run.toUpdateModeMs = Ms(F[firstIt].at - connected);
        run.eraseMs = Ms(F[lastEraseAck].at - F[firstErase].at);
        run.pauseMs = Ms(F[firstData].at - F[lastEraseAck].at);
        run.dataMs = Ms(F[endAck].at - F[firstData].at);
        run.restartMs = Ms(end - F[endAck].at);
        run.transferMs = Ms(F[endAck].at - F[firstErase].at);
        run.modelMs = ModelMs(timing, log, firstErase, endAck);
        run.dataAllocations = F[endAck].guiAllocations - F[firstData].guiAllocations;
        run.allocationsPerBlock = run.dataBlocks ? double(run.dataAllocations) / run.dataBlocks : 0;
        for (const auto& [at, length] : watch.stalls) {
            const bool inTransfer = at + length >= F[firstErase].at && at <= F[endAck].at;
            const bool holdsPause = at <= F[firstData].at && at + length >= F[lastEraseAck].at;
            double& longest = !inTransfer  ? run.outsideStallMs
                              : holdsPause ? run.pauseStallMs
                                           : run.transferStallMs;
            longest = std::max(longest, Ms(length));
        }
        for (std::size_t i = firstIt; i <= endAck; ++i) {
            const Frame& f = F[i];
            if (!f.sent)
                continue;
            if (i == firstErase)
                run.firstErase = run.transferFrames.size();
            if (isIt(f, IT::CReqErase::kId))
                run.lastErase = run.transferFrames.size();
            run.transferFrames.emplace_back(log.bytes.begin() + f.offset,
                                            log.bytes.begin() + f.offset + f.length);
        }
        run.slowSends = port.slowSends;
        run.slowSendMs = port.slowSendMs;
        run.ok = true;
    }
    server.Stop();
    return run;
}

// --- The raw client
// ------------------------------------------------------------------------------------------

class CFirstDevice : public platform::usb::IUsbTransportListener
{
public:
    void OnUsbDeviceArrived(const platform::usb::UsbDeviceInfo& device) override
    {
        std::lock_guard lock(mutex);
        if (path.empty())
            path = device.path;
    }
    void OnUsbDeviceRemoved(const std::string&) override {}
    std::mutex mutex;
    std::string path;
};

struct RawRun
{
    bool ok = false;
    std::string failure;
    double transferMs = 0;
};

// Sends each frame and waits for its one reply before the next, timing from the first erase to the reply to
// the last frame (the end acknowledgement). With `pause`, it waits the transfer client's 50 ms after the
// reply to the last erase, as the instrument asks.
RawRun RunRaw(const ToolRun& tool, const sim::TimingProfile& timing, bool pause)
{
    const auto& frames = tool.transferFrames;
    const std::size_t firstErase = tool.firstErase;
    RawRun run;
    sim::InstrumentConfig config = Config(timing);
    config.startInUpdateFirmware = true;
    sim::CUsbIpServer server(0);
    server.AddInstrument(config);
    if (!server.Start()) {
        run.failure = "server: " + server.Error();
        return run;
    }
    platform::usb::CUsbIpTransport transport(server.Port(), std::chrono::hours(1));
    CFirstDevice first;
    transport.Start(first);
    std::unique_ptr<platform::usb::IUsbDevice> device;
    if (first.path.empty() || transport.Open(first.path, device) != 0) {
        run.failure = "cannot open the instrument";
        transport.Stop();
        return run;
    }
    std::vector<uint8_t> reply(49152);
    std::mutex mutex;
    std::condition_variable ended;
    int done = 0, errors = 0;
    auto count = [&](int error, std::size_t) {
        std::lock_guard lock(mutex);
        ++done;
        errors += error != 0;
        ended.notify_all();
    };
    Clock::time_point start{};
    int expected = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i == firstErase)
            start = Clock::now();
        // For the display's texts and progress values the write is all there is to wait for.
        const bool answered = IsAnswered(int(Get32(frames[i].data() + 4)), int(Get32(frames[i].data() + 12)));
        if (answered)
            device->SubmitBulkIn(0x81, reply.data(), reply.size(), count);
        device->SubmitBulkOut(0x02, frames[i].data(), frames[i].size(), count);
        expected += answered ? 2 : 1;
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, std::chrono::seconds(5), [&] { return done >= expected; })) {
            run.failure = "no reply to frame " + std::to_string(i) + " (protocol " +
                          std::to_string(Get32(frames[i].data() + 4)) + ", message " +
                          std::to_string(Get32(frames[i].data() + 12)) + ")";
            break;
        }
        if (pause && i == tool.lastErase)
            std::this_thread::sleep_for(std::chrono::milliseconds(CITProtocol::kPauseAfterEraseMs));
    }
    run.transferMs = Ms(Clock::now() - start);
    run.ok = run.failure.empty() && errors == 0;
    if (errors)
        run.failure = std::to_string(errors) + " transfers failed";
    device->Close();
    device.reset();
    transport.Stop();
    server.Stop();
    return run;
}

void PrintTool(const char* profile, const ToolRun& run)
{
    if (!run.ok) {
        std::printf("%s: FAILED: %s\n", profile, run.failure.c_str());
        return;
    }
    std::printf("%s profile: whole update %.0f ms (the instrument found and read in %.0f ms before it)\n",
                profile, run.totalMs, run.connectMs);
    std::printf(
        "  to update mode and transfer start  %8.1f ms (two reboots' worth of the virtual bus's notice)\n",
        run.toUpdateModeMs);
    std::printf("  erase                              %8.1f ms\n", run.eraseMs);
    std::printf("  pause and transfer begin           %8.1f ms\n", run.pauseMs);
    std::printf("  data blocks (%u) and end            %8.1f ms\n", run.dataBlocks, run.dataMs);
    std::printf("  restart and final check            %8.1f ms\n", run.restartMs);
    std::printf(
        "  transfer, first erase to end ack   %8.1f ms; the profile's lower bound %.1f ms, ratio %.3f\n",
        run.transferMs, run.modelMs, run.transferMs / run.modelMs);
    std::printf(
        "  event-loop stalls: during the transfer %.1f ms at most, besides the pass that holds the "
        "50 ms pause (%.1f ms); outside the transfer %.1f ms at most\n",
        run.transferStallMs, run.pauseStallMs, run.outsideStallMs);
    std::printf("  GUI-thread allocations while data blocks flow: %ld, %.2f per block\n", run.dataAllocations,
                run.allocationsPerBlock);
    std::printf("  sends that waited in the USB layer for the previous write: %ld, %.1f ms in all\n",
                run.slowSends, run.slowSendMs);
}

// Runs `runs` times and keeps the quickest transfer: the machine's other work only ever adds time.
ToolRun BestTool(const sim::TimingProfile& timing, int runs, std::string& spread)
{
    ToolRun best;
    for (int i = 0; i < runs; ++i) {
        ToolRun run = RunTool(timing);
        if (std::getenv("VELMAR_BENCH_EACH"))
            PrintTool("one run, instant or high-speed", run);
        if (!run.ok)
            return run;
        spread += (spread.empty() ? "" : ", ") + std::to_string(int(run.transferMs + 0.5));
        if (!best.ok || run.transferMs < best.transferMs)
            best = std::move(run);
    }
    return best;
}

RawRun BestRaw(const ToolRun& tool, const sim::TimingProfile& timing, bool pause, int runs,
               std::string& spread)
{
    RawRun best;
    for (int i = 0; i < runs; ++i) {
        RawRun run = RunRaw(tool, timing, pause);
        if (!run.ok)
            return run;
        spread += (spread.empty() ? "" : ", ") + std::to_string(int(run.transferMs + 0.5));
        if (!best.ok || run.transferMs < best.transferMs)
            best = run;
    }
    return best;
}

void PrintRaw(const char* what, const RawRun& raw, const std::string& spread, const ToolRun& tool,
              const char* target)
{
    if (!raw.ok) {
        std::printf("raw client, %s: FAILED: %s\n", what, raw.failure.c_str());
        return;
    }
    std::printf("raw client, %s: transfer %.1f ms (runs: %s ms); the tool's is %.2f x that%s\n", what,
                raw.transferMs, spread.c_str(), tool.transferMs / raw.transferMs, target);
}

}  // namespace

int main()
{
    bench::CBenchLoop loop;
    if (!loop.IsOk())
        return 2;
    g_guiThread = std::this_thread::get_id();
    bench::SetAllocationHook(CountAllocation);
    const int kRuns = bench::CountFromEnvironment("VELMAR_BENCH_RUNS", 3);

    std::string spread;
    const ToolRun instant = BestTool(sim::TimingProfile::Instant(), kRuns, spread);
    PrintTool("instant", instant);
    if (instant.ok) {
        std::printf("  (the quickest of %d runs; their transfers: %s ms)\n", kRuns, spread.c_str());
        spread.clear();
        PrintRaw("instant profile", BestRaw(instant, sim::TimingProfile::Instant(), false, kRuns, spread),
                 spread, instant, " (target 1.5)");
        spread.clear();
        PrintRaw("instant profile, with the 50 ms pause",
                 BestRaw(instant, sim::TimingProfile::Instant(), true, kRuns, spread), spread, instant, "");
    }
    spread.clear();
    const ToolRun high = BestTool(sim::TimingProfile::HighSpeed(), kRuns, spread);
    PrintTool("high-speed", high);
    if (high.ok) {
        std::printf("  (the quickest of %d runs; their transfers: %s ms)\n", kRuns, spread.c_str());
        std::printf("high-speed ratio to the model %.3f (target 1.10)\n", high.transferMs / high.modelMs);
        // What the virtual bus and the simulated instrument cost without the tool: the same frames, the
        // pause included, from the raw client.
        spread.clear();
        const RawRun raw = BestRaw(high, sim::TimingProfile::HighSpeed(), true, kRuns, spread);
        PrintRaw("high-speed profile, with the 50 ms pause", raw, spread, high, "");
        if (raw.ok)
            std::printf(
                "raw client's high-speed ratio to the model %.3f: the floor of the virtual bus and the "
                "simulated instrument on this machine\n",
                raw.transferMs / high.modelMs);
    }
    bool recorded = true;
    if (high.ok) {
        // The same update with its conversation recorded beside a log, as the tool runs it.
        char folder[] = "/tmp/velmar-bench-record-XXXXXX";
        if (::mkdtemp(folder) != nullptr) {
            g_recording = true;
            vlog::StartIn(folder, "velmar-update", false);
            const std::filesystem::path recording = vlog::RecordingPath(vlog::File());
            spread.clear();
            const ToolRun withRecording = BestTool(sim::TimingProfile::HighSpeed(), kRuns, spread);
            vlog::Stop();
            std::error_code error;
            const auto bytes = std::filesystem::file_size(recording, error);
            recorded = withRecording.ok;
            if (withRecording.ok)
                std::printf(
                    "high-speed profile with the conversation recorded: whole update %.0f ms, transfer "
                    "%.1f ms (without: %.0f ms, %.1f ms); %d recordings of %.0f KiB each\n",
                    withRecording.totalMs, withRecording.transferMs, high.totalMs, high.transferMs, kRuns,
                    error ? 0.0 : double(bytes) / 1024 / kRuns);
            std::filesystem::remove_all(folder, error);
            g_recording = false;
        }
    }
    return instant.ok && high.ok && recorded ? 0 : 1;
}
