// Cost of one full data block: building a CReqXfrData frame with 49,130 data bytes (the largest that fits a
// 49,152-byte frame) and verifying it on receipt (length, CRC, dispatch and read). Figures per data byte.
#include "port/PortLoopback.h"
#include "protocol/Crc16.h"
#include "protocol/it/ITBase.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

namespace it = Tavik::Protocol::IT;

constexpr uint32_t kFrameSize = 49152;
constexpr uint32_t kDataSize = kFrameSize - it::CReqXfrData::kOverhead;  // 49,130

// Handles data blocks by looking at their length only, like a receiver that hands the run on.
class CSink : public it::CITBase
{
public:
    using CITBase::CITBase;
    void OnReqChecksum(const it::CReqChecksum&) override {}
    void OnReqMemWrite(const it::CReqMemWrite&) override {}
    void OnReqMemDump(const it::CReqMemDump&) override {}
    void OnReqReset(const it::CReqReset&) override {}
    void OnReqErase(const it::CReqErase&) override {}
    void OnReqXfrEnd(const it::CReqXfrEnd&) override {}
    // Adds up instead of overwriting, so that BM_VerifyXfrData can compare the total with its
    // iteration count: 1,000 dispatched frames give 49,130,000.
    void OnReqXfrData(const it::CReqXfrData& m) override { received += m.length; }
    void OnReqXfrBegin(const it::CReqXfrBegin&) override {}
    void OnQryInfo(const it::CQryInfo&) override {}
    void OnRpyChecksum(const it::CRpyChecksum&) override {}
    void OnAckMemWrite(const it::CAckMemWrite&) override {}
    void OnAckMemDump(const it::CAckMemDump&) override {}
    void OnAckReset(const it::CAckReset&) override {}
    void OnAckErase(const it::CAckErase&) override {}
    void OnAckXfrEnd(const it::CAckXfrEnd&) override {}
    void OnAckXfrData(const it::CAckXfrData&) override {}
    void OnAckXfrBegin(const it::CAckXfrBegin&) override {}
    void OnRpyInfo(const it::CRpyInfo&) override {}
    uint64_t received = 0;
};

// The buffers and the port that the benchmarks work on. Build fills frame from image and Verify
// receives whatever frame holds, so a Build has to come first.
struct Setup
{
    Setup() : image(kDataSize), frame(kFrameSize)
    {
        // The values wrap at 256: index 8 gives 255, index 9 gives 30.
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = uint8_t(i * 31 + 7);
        port.Register(&sink);
    }

    uint32_t Build()
    {
        it::CReqXfrData msg(&sink);
        msg.length = kDataSize;
        msg.data = image.data();
        // CBitStream takes its size in bits: 49,152 bytes are 393,216. A new stream for each call
        // carries no position over from the last one.
        CBitStream s(frame.data(), kFrameSize * 8);
        return msg.Write(s);
    }

    int Verify()
    {
        CBitStream s(frame.data(), kFrameSize * 8);
        return port.OnReceive(s);
    }

    std::vector<uint8_t> image, frame;
    Tavik::Port::CPortLoopback port;
    // Has to stay below port: members are initialised in declaration order, and sink takes port's
    // address. Destruction runs the other way, so sink goes first.
    CSink sink{&port, 1};
};

// The reporter below turns this count into nanoseconds per byte.
void PerDataByte(benchmark::State& state, uint64_t bytes)
{
    // To be called after the timing loop, when the iteration count is final. The library wants the
    // total over all iterations, the counter holds the bytes of one: 49,130,000 and 49,130 after
    // 1,000 iterations.
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["data_bytes"] = double(bytes);
}

// Prints, after the usual table, the time of one iteration divided by the bytes it handled.
class CPerByteReporter : public benchmark::ConsoleReporter
{
public:
    CPerByteReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto bytes = run.counters.find("data_bytes");
            if (run.error_occurred || bytes == run.counters.end() || bytes->second.value <= 0)
                continue;
            // The adjusted time is per iteration and in the run's unit, nanoseconds by default,
            // and no benchmark here sets another: 98,260 ns over 49,130 bytes prints 2.000.
            std::printf("%-28s %.3f ns per byte\n", run.benchmark_name().c_str(),
                        run.GetAdjustedRealTime() / bytes->second.value);
        }
    }
};

void BM_BuildXfrData(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.Build());
    PerDataByte(state, kDataSize);
}
BENCHMARK(BM_BuildXfrData);

void BM_VerifyXfrData(benchmark::State& state)
{
    Setup setup;
    // An error raised before the loop keeps it from running, so a frame of the wrong size is not
    // timed.
    if (setup.Build() != kFrameSize)
        state.SkipWithError("frame size");
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.Verify());
    // Only frames that reach OnReqXfrData add to the total. One rejected on the way leaves it
    // short, and the reporter then skips the run.
    if (setup.sink.received != uint64_t(kDataSize) * state.iterations())
        state.SkipWithError("frames were not dispatched");
    PerDataByte(state, kDataSize);
}
BENCHMARK(BM_VerifyXfrData);

void BM_BuildAndVerifyXfrData(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state) {
        setup.Build();
        benchmark::DoNotOptimize(setup.Verify());
    }
    PerDataByte(state, kDataSize);
}
BENCHMARK(BM_BuildAndVerifyXfrData);

void BM_Crc16(benchmark::State& state)
{
    Setup setup;
    setup.Build();
    // Covers the frame less its last two bytes, so the time is divided by 49,150 and not by the
    // 49,130 data bytes.
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc16(setup.frame.data(), kFrameSize - 2, 0xFFFF));
    PerDataByte(state, kFrameSize - 2);
}
BENCHMARK(BM_Crc16);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CPerByteReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
