// A whole OS image transfer (12 MiB) into the instant simulated instrument over the in-process loopback
// port, without and with the instrument's display, beside a floor that only builds, checks and copies the
// same frames without the protocol objects (the tool's CPU time compares with the sender's side of it).
// Prints:
//   - MB/s of the whole run (10^6 bytes per second of wall time; simulator and loopback included),
//   - the tool's CPU time per image byte: the time spent in the tool's protocol objects (the transfer and
//     UI clients, the frame layer), without the loopback's transport and the simulated instrument,
//   - the memory allocations the tool makes (counted by a replaced operator new), in all and while data
//     blocks flow: the latter must be 0, whatever the number of blocks.
#include "bench/support/CountingNew.h"
#include "port/PortLoopback.h"
#include "protocol/Crc16.h"
#include "protocol/it/ITMessages.h"
#include "resources/Embedded.h"
#include "sim/Instrument.h"
#include "sim/LoopbackLink.h"
#include "sim/ManualScheduler.h"
#include "update/IProgress.h"
#include "update/ITProtocol.h"

#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// --- Allocation counting -------------------------------------------------------------------------------

long g_allocations = 0;      // every operator new of the process
long g_toolAllocations = 0;  // those made while the tool's code runs
bool g_inTool = false;

void CountAllocation()
{
    ++g_allocations;
    if (g_inTool)
        ++g_toolAllocations;
}

// --- Time ----------------------------------------------------------------------------------------------

double CpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ThreadCpu()
{
    return CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// Accounts what runs inside to the tool: CPU time and allocations. Nested scopes (a send made by a
// handler) pause it with Transport.
struct ToolClock
{
    double cpu = 0;
    double since = 0;
    long allocationsInData = 0;

    void Enter()
    {
        g_inTool = true;
        since = ThreadCpu();
    }
    void Leave()
    {
        cpu += ThreadCpu() - since;
        g_inTool = false;
    }
};

ToolClock g_tool;

// The tool's port: what it receives is dispatched to the tool's protocols (tool time); what it sends is
// copied to the instrument (transport time, not the tool's).
class CMeasuredPort : public Tavik::Port::CPortLoopback
{
public:
    const CITProtocol* client = nullptr;

    int OnReceive(CBitStream& stream) override
    {
        const long before = g_toolAllocations;
        const bool data = client != nullptr && client->GetState() == CITProtocol::AwaitXfrData;
        g_tool.Enter();
        const int code = CPortLoopback::OnReceive(stream);
        g_tool.Leave();
        if (data)
            g_tool.allocationsInData += g_toolAllocations - before;
        return code;
    }

    int32_t SendAsync(Tavik::Port::CProtocolBase* protocol, CBitStream& stream) override
    {
        const bool wasInTool = g_inTool;
        if (wasInTool)
            g_tool.Leave();
        const int32_t id = CPortLoopback::SendAsync(protocol, stream);
        if (wasInTool)
            g_tool.Enter();
        return id;
    }
};

class CQuietProgress : public IProgress
{
public:
    void ShowProgress(int) override {}
    void ShowMessage(const wxString&) override {}
    void ShowStatus(const wxString&) override {}
    void ShowOsInfo(const wxString&) override {}
    void EnableUpdate(bool) override {}
};

class CFinish : public IITFinish
{
public:
    void ITProtocolFinished(bool success) override { result = success ? 1 : 0; }
    int result = -1;
};

struct Figures
{
    double wall = 0;
    double toolCpu = 0;
    long toolAllocations = 0;
    long allocationsInData = 0;
    long allAllocations = 0;
    uint32_t blocks = 0;
    bool ok = false;
};

Figures RunTransfer(std::span<const unsigned char> image, bool useUi)
{
    sim::CManualScheduler scheduler;
    sim::InstrumentConfig config;
    config.startInUpdateFirmware = true;
    config.interruptInterval = sim::Duration{0};
    sim::CInstrument instrument(config, scheduler);
    CMeasuredPort port;
    sim::CLoopbackLink link(instrument, port);
    instrument.Plug();

    CQuietProgress progress;
    CFinish finish;
    std::vector<uint8_t> buffer(uint32_t(port.GetMaxFrameSize()));

    g_tool = {};
    g_toolAllocations = 0;
    const long allBefore = g_allocations;
    const auto start = std::chrono::steady_clock::now();

    g_tool.Enter();
    CITProtocol client(&port, &finish, &progress, buffer.data(), uint32_t(buffer.size()), useUi);
    port.Register(&client);
    port.client = &client;
    client.SetPause([](unsigned) {});
    client.Start(image.data(), uint32_t(image.size()));
    g_tool.Leave();

    while (finish.result < 0) {
        port.DeliverAll();
        if (!scheduler.RunNext(scheduler.Now() + std::chrono::hours(1)) && port.Pending() == 0 &&
            port.GetPeer()->Pending() == 0)
            break;
    }

    Figures f;
    f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.toolCpu = g_tool.cpu;
    f.toolAllocations = g_toolAllocations;
    f.allocationsInData = g_tool.allocationsInData;
    f.allAllocations = g_allocations - allBefore;
    f.blocks = uint32_t((image.size() + client.GetDataBlockSize() - 1) / client.GetDataBlockSize());
    const auto& region = instrument.Flash().Region();
    f.ok = finish.result == 1 &&
           std::ranges::equal(instrument.Flash().Read(region.address, uint32_t(image.size())), image);
    port.client = nullptr;
    return f;
}

// --- The floor -----------------------------------------------------------------------------------------

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t BuildFrame(uint8_t* frame, uint32_t protocol, uint32_t msgId, const uint8_t* body, uint32_t bodySize)
{
    const uint32_t length = 18 + bodySize;
    Put32(frame, length);
    Put32(frame + 4, protocol);
    Put32(frame + 8, 1);
    Put32(frame + 12, msgId);
    std::memcpy(frame + 16, body, bodySize);
    const uint16_t crc = Crc16(frame, length - 2, 0xFFFF);
    frame[length - 2] = uint8_t(crc >> 8);
    frame[length - 1] = uint8_t(crc);
    return length;
}

bool CheckFrame(const uint8_t* frame, uint32_t size)
{
    const uint32_t length =
        uint32_t(frame[0]) << 24 | uint32_t(frame[1]) << 16 | uint32_t(frame[2]) << 8 | frame[3];
    const uint16_t crc = uint16_t(frame[size - 2] << 8 | frame[size - 1]);
    return length == size && crc == Crc16(frame, size - 2, 0xFFFF);
}

// The same frames as the transfer's data phase without the protocol objects. The sender's side: per block,
// the data frame built straight from the image and its acknowledgement checked. Both sides: besides, the
// data frame checked and copied as the receiver does, and the acknowledgement built.
double RunFloor(std::span<const unsigned char> image, uint32_t blockSize, bool bothSides)
{
    std::vector<uint8_t> frame(blockSize + 22), copy(blockSize + 22), ack(20);
    const uint8_t ackBody[2] = {0, 0};
    const uint32_t ackSize = BuildFrame(ack.data(), 2, 5, ackBody, 2);
    const double start = ThreadCpu();
    uint32_t checked = 0;
    for (size_t offset = 0; offset < image.size(); offset += blockSize) {
        const uint32_t n = uint32_t(std::min<size_t>(blockSize, image.size() - offset));
        const uint32_t size = 22 + n;
        Put32(frame.data(), size);
        Put32(frame.data() + 4, 2);
        Put32(frame.data() + 8, 1);
        Put32(frame.data() + 12, 4);
        Put32(frame.data() + 16, n);
        std::memcpy(frame.data() + 20, image.data() + offset, n);
        const uint16_t crc = Crc16(frame.data(), size - 2, 0xFFFF);
        frame[size - 2] = uint8_t(crc >> 8);
        frame[size - 1] = uint8_t(crc);
        if (bothSides) {
            checked += CheckFrame(frame.data(), size);
            std::memcpy(copy.data(), frame.data(), size);
            BuildFrame(ack.data(), 2, 5, ackBody, 2);
        }
        checked += CheckFrame(ack.data(), ackSize);
    }
    const double cpu = ThreadCpu() - start;
    if (checked == 0)
        std::printf("floor: no frame checked\n");
    return cpu;
}

void Print(const char* name, const Figures& f, double bytes)
{
    std::printf(
        "%-22s %s  %8.1f MB/s  tool CPU %6.2f ns/byte (%7.1f MB/s)  tool allocations %ld in all, "
        "%ld while %u data blocks flowed; process allocations %ld\n",
        name, f.ok ? "ok    " : "FAILED", bytes / f.wall / 1e6, f.toolCpu / bytes * 1e9,
        bytes / f.toolCpu / 1e6, f.toolAllocations, f.allocationsInData, f.blocks, f.allAllocations);
}

}  // namespace

int main()
{
    bench::SetAllocationHook(CountAllocation);
    wxInitializer wx;
    if (!wx.IsOk())
        return 2;
    const auto image = resources::OsImage();
    const double bytes = double(image.size());
    std::printf("OS image transfer, %zu bytes, instant simulated instrument over the loopback port\n",
                image.size());

    bool ok = true;
    for (int round = 0; round < 3; ++round) {
        const Figures plain = RunTransfer(image, false);
        const Figures withUi = RunTransfer(image, true);
        Print("transfer without UI", plain, bytes);
        Print("transfer with UI", withUi, bytes);
        ok = ok && plain.ok && withUi.ok && plain.allocationsInData == 0 && withUi.allocationsInData == 0;
    }
    const uint32_t block = 49152 - 22;
    for (int round = 0; round < 3; ++round) {
        const double sender = RunFloor(image, block, false);
        const double both = RunFloor(image, block, true);
        std::printf(
            "%-22s         %8.1f MB/s  CPU %6.2f ns/byte: build the data frames, check the "
            "acknowledgements\n",
            "floor, sender's side", bytes / sender / 1e6, sender / bytes * 1e9);
        std::printf("%-22s         %8.1f MB/s  CPU %6.2f ns/byte: and check, copy and acknowledge them\n",
                    "floor, both sides", bytes / both / 1e6, both / bytes * 1e9);
    }
    return ok ? 0 : 1;
}
