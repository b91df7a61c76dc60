#pragma once
// What one port says to its instrument and hears from it, as lines of the run's recording
// (docs/recording.md): the device description of each arrival, every frame in each direction with its time,
// each departure. Data blocks are recorded by their length, offset in the transfer and checksum, not their
// bytes.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "port/FrameLog.h"

namespace Ondel::USB {
class CDeviceDescription;
}

namespace Ondel::Port {

class CConversationRecorder
{
public:
    // `binding` is what the port is bound to (a serial number, a location, or empty for any instrument).
    explicit CConversationRecorder(const std::string& binding);

    void Arrive(const Ondel::USB::CDeviceDescription& description);
    void Leave();
    void Frame(FrameDirection direction, const std::uint8_t* frame, std::uint32_t length,
               std::string_view result);

    int Unit() const { return m_unit; }

private:
    int m_unit;
    bool m_present = false;
    std::uint32_t m_framesOut = 0;
    std::uint32_t m_framesIn = 0;
    std::uint64_t m_transferOffset = 0;  // data bytes sent since the transfer began
};

// The seconds since the process's recording began (its first recorder).
double RecordingSeconds();

}  // namespace Ondel::Port
