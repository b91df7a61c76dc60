// Figures of the simulated instrument: a whole 12 MiB image transfer (erase, begin, data, end) through the
// in-process rig, for each timing profile: the real time the model needs and the time the profile says the
// link and the flash would take.
#include "sim/InstrumentRig.h"
#include "tests/sim/TestImage.h"
#include "tests/sim/ToolSide.h"

#include <chrono>
#include <cstdio>

namespace {

struct Figures
{
    double realSeconds = 0;
    double simulatedSeconds = 0;
    int frames = 0;
    bool ok = false;
};

// Sends one frame at a time and waits for its ack. The first step that fails skips the rest, but
// the frames and times up to then are still returned.
Figures Transfer(const sim::TimingProfile& profile, const std::vector<std::uint8_t>& image)
{
    sim::InstrumentConfig config;
    config.startInUpdateFirmware = true;
    config.interruptInterval = sim::Duration{0};
    config.timing = profile;
    sim::CInstrumentRig rig(config);
    simtest::ToolIT it(&rig.ToolPort());
    Figures f;
    // The count is taken before sending, so an ack that arrives during send still counts as new.
    // If RunUntil returns false, back() is not reached, as the list may be empty. Refused frames
    // are counted too.
    auto ack = [&](auto send) {
        const std::size_t before = it.acks.size();
        send();
        ++f.frames;
        return rig.RunUntil([&] { return it.acks.size() > before; }) && it.acks.back().result == 0;
    };
    const auto start = std::chrono::steady_clock::now();
    const sim::Duration simStart = rig.Scheduler().Now();
    const std::uint32_t address = rig.Instrument().Flash().Region().address;
    const std::uint32_t blockSize = rig.Instrument().Flash().Region().blockSize;
    bool ok = true;
    // Rounds up so that a partly filled last block is erased too: 12,582,912 bytes in blocks of
    // 65,536 make 192, one byte more would make 193.
    for (std::uint32_t b = 0; ok && b < (image.size() + blockSize - 1) / blockSize; ++b)
        ok = ack([&] { it.Erase(b); });
    ok = ok && ack([&] { it.Begin(address, static_cast<std::uint32_t>(image.size())); });
    // With frames of 49,152 bytes this leaves 49,130 for data. The 12 MiB image takes 256 full
    // blocks and one of 5,632 bytes: 451 frames with the 192 erases, begin and end.
    const std::size_t block = config.maxFrameSize - 22;
    for (std::size_t at = 0; ok && at < image.size(); at += block)
        ok = ack([&] {
            it.Data(image.data() + at, static_cast<std::uint32_t>(std::min(block, image.size() - at)));
        });
    ok = ok && ack([&] { it.End(simtest::Sum16(image.data(), image.size())); });
    f.ok = ok;
    f.realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.simulatedSeconds = std::chrono::duration<double>(rig.Scheduler().Now() - simStart).count();
    return f;
}

}  // namespace

int main()
{
    const auto image = simtest::MakeImage(12582912, 150, 720);
    std::printf("12 MiB image, 192 erase blocks, frames of 49,152 bytes\n");
    std::printf("%-10s %8s %12s %14s %10s\n", "profile", "frames", "real [s]", "simulated [s]", "result");
    for (const char* name : {"instant", "full", "high", "realistic"}) {
        // The result is dereferenced, so each name in the list has to be one that
        // ParseTimingProfile accepts.
        const auto f = Transfer(*sim::ParseTimingProfile(name), image);
        std::printf("%-10s %8d %12.3f %14.3f %10s\n", name, f.frames, f.realSeconds, f.simulatedSeconds,
                    f.ok ? "accepted" : "FAILED");
    }
    return 0;
}
