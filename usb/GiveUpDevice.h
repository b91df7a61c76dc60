#pragma once
// A device as the identification asks it, within a bound on the whole identification: once the bound has
// passed, every later request fails at once with ETIMEDOUT, so a device that leaves its requests
// unanswered costs the bound (the request in hand ends with its own time-out), not one time-out per
// request. Before that a failed request, a time-out too, fails only itself and the query goes on.
#include <chrono>
#include <functional>

#include "platform/DeviceFile.h"

namespace Ondel::USB {

class CGiveUpDevice : public platform::CDeviceFile
{
public:
    using Clock = std::chrono::steady_clock;
    // `now` is the clock the bound is read on (a seam for tests).
    CGiveUpDevice(platform::CDeviceFile& device, Clock::time_point deadline,
                  std::function<Clock::time_point()> now = Clock::now)
        : m_device(device), m_deadline(deadline), m_now(std::move(now))
    {
    }

    // The bound passed: requests were refused without reaching the device.
    bool GaveUp() const { return m_gaveUp; }

    int Read(std::uint8_t* buffer, std::size_t size, platform::CIoRecord& record) override;
    int Write(const std::uint8_t* data, std::size_t length, platform::CIoRecord& record) override;
    int Control(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                std::size_t outputLength, std::size_t& returned) override;
    void CancelIo() override;

private:
    bool Passed();

    platform::CDeviceFile& m_device;
    Clock::time_point m_deadline;
    std::function<Clock::time_point()> m_now;
    bool m_gaveUp = false;
};

}  // namespace Ondel::USB
