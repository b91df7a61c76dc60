#include "sim/TimingProfile.h"

namespace sim {

namespace {
Duration ForBytes(std::size_t bytes, double bytesPerSecond)
{
    // A rate of zero makes the bytes cost nothing, and the check keeps the division below from
    // dividing by zero.
    if (bytesPerSecond <= 0)
        return Duration{0};
    // Microseconds, cut to a whole number: 512 bytes at 53,248,000 bytes per second take 9.6, so
    // 9.
    return Duration{static_cast<Duration::rep>(static_cast<double>(bytes) * 1e6 / bytesPerSecond)};
}
}  // namespace

TimingProfile TimingProfile::Instant()
{
    return TimingProfile{};
}

TimingProfile TimingProfile::FullSpeed()
{
    return {.name = "full",
            .speed = UsbSpeed::Full,
            .linkBytesPerSecond = 19.0 * 64 * 1000,
            .turnaround = Duration{1000}};
}

TimingProfile TimingProfile::HighSpeed()
{
    return {.name = "high",
            .speed = UsbSpeed::High,
            .linkBytesPerSecond = 13.0 * 512 * 8000,
            .turnaround = Duration{125}};
}

TimingProfile TimingProfile::Realistic()
{
    TimingProfile p = HighSpeed();
    p.name = "realistic";
    p.eraseBlock = Duration{100000};
    p.programBytesPerSecond = 512.0 * 1024;
    p.rebootExtra = Duration{500000};
    return p;
}

Duration TimingProfile::Transfer(std::size_t bytes) const
{
    // An empty transfer still costs the turnaround. At high speed 512 bytes take 125 + 9 = 134 us.
    return turnaround + ForBytes(bytes, linkBytesPerSecond);
}

Duration TimingProfile::Program(std::size_t bytes) const
{
    return ForBytes(bytes, programBytesPerSecond);
}

std::optional<TimingProfile> ParseTimingProfile(std::string_view name)
{
    // The match is exact, case included, so "Full" gives nullopt.
    if (name == "instant")
        return TimingProfile::Instant();
    if (name == "full")
        return TimingProfile::FullSpeed();
    if (name == "high")
        return TimingProfile::HighSpeed();
    if (name == "realistic")
        return TimingProfile::Realistic();
    return std::nullopt;
}

}  // namespace sim
