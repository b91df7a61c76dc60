// Throughput of the two sums over a whole OS image (12 MiB): the CRC-16 that guards every frame and the
// 16-bit byte sum that checks the image and ends its transfer. Prints MB/s (10^6 bytes per second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iomanip>
#include <vector>

#include "protocol/Crc16.h"
#include "update/Sum16.h"

namespace {

constexpr uint32_t kImageSize = 12 * 1024 * 1024;

const std::vector<uint8_t>& Image()
{
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> bytes(kImageSize);
        uint32_t state = 0x12345678;
        for (uint8_t& b : bytes) {
            state = state * 1664525 + 1013904223;
            b = static_cast<uint8_t>(state >> 24);
        }
        return bytes;
    }();
    return image;
}

void Report(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kImageSize);
}

// The usual table, then one plain line per benchmark: "<name>: <n> MB/s".
class MegabytesReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end())
                GetOutputStream() << run.benchmark_name() << ": " << std::fixed << std::setprecision(0)
                                  << rate->second.value / 1e6 << " MB/s\n";
        }
    }
};

void BM_Crc16(benchmark::State& state)
{
    const auto& image = Image();
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc16(image.data(), kImageSize, 0xFFFF));
    Report(state);
}

void BM_Sum16(benchmark::State& state)
{
    const auto& image = Image();
    for (auto _ : state)
        benchmark::DoNotOptimize(Sum16(image.data(), kImageSize, 0));
    Report(state);
}

}  // namespace

// Wall-clock time: the rate a user waits for.
BENCHMARK(BM_Crc16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sum16)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    MegabytesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
