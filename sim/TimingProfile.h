#pragma once
// How long the instrument takes: the USB link (rate and per-transfer turnaround) and its flash.
#include "sim/Scheduler.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// USB speeds as the USB/IP device record numbers them.
enum class UsbSpeed : unsigned { Full = 2, High = 3 };

struct TimingProfile
{
    std::string name = "instant";
    UsbSpeed speed = UsbSpeed::High;
    double linkBytesPerSecond = 0;     // 0: the link costs no time
    Duration turnaround{0};            // added to every transfer on the link
    Duration eraseBlock{0};            // one erase block
    double programBytesPerSecond = 0;  // 0: programming costs no time
    Duration rebootExtra{0};           // added to the configured reboot delay

    // The default for tests: nothing takes time.
    static TimingProfile Instant();
    // USB 2.0 full speed: 19 bulk packets of 64 bytes per 1 ms frame.
    static TimingProfile FullSpeed();
    // USB 2.0 high speed: 13 bulk packets of 512 bytes per 125 us micro-frame.
    static TimingProfile HighSpeed();
    // High speed with flash erase and programming times a person can watch.
    static TimingProfile Realistic();

    // One transfer of `bytes` on the link, turnaround included.
    Duration Transfer(std::size_t bytes) const;
    // Programming `bytes` into flash.
    Duration Program(std::size_t bytes) const;
};

// "instant", "full", "high" or "realistic".
std::optional<TimingProfile> ParseTimingProfile(std::string_view name);

}  // namespace sim
