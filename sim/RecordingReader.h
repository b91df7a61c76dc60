#pragma once
// Reads the recording of a run's conversations (docs/recording.md) for the replay. The text comes from a
// user's machine: every line, field and size is checked; what does not hold ends the read with its line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct RecordedDevice
{
    std::string serial;
    std::uint16_t imageKind = 0;  // 0 the OS, 4 the update firmware
    std::uint16_t version = 0;
    std::uint16_t build = 0;
    std::uint32_t maxFrameSize = 0;
};

struct RecordedFrame
{
    std::uint32_t number = 0;  // among the unit's frames in its direction, from 1
    std::string name;
    std::uint32_t length = 0;
    bool summarized = false;          // a data block: offset and crc instead of bytes
    std::vector<std::uint8_t> bytes;  // the frame, when not summarized
    std::uint64_t offset = 0;
    std::uint16_t crc = 0;
    bool sent = true;  // an out frame whose write succeeded
};

enum class RecordedKind { Arrive, Leave, Out, In };

struct RecordedEvent
{
    RecordedKind kind = RecordedKind::Arrive;
    double seconds = 0;  // since the recording began
    std::size_t line = 0;
    RecordedDevice device;  // Arrive
    RecordedFrame frame;    // Out, In
};

struct RecordedUnit
{
    int unit = 0;
    std::string binding;
    std::vector<RecordedEvent> events;  // in time order, beginning with an arrival
};

struct Recording
{
    std::vector<RecordedUnit> units;  // those with at least one arrival, by unit number
};

inline constexpr std::size_t kMaxRecordedUnits = 64;
inline constexpr std::uint32_t kMaxRecordedFrame = 1u << 20;

// The recording, or nullopt with `error` ("line 12: ...").
std::optional<Recording> ReadRecording(std::string_view text, std::string& error);

// The CRC-16 of a data block as the recording keeps it (the frame's bytes without its check field).
std::uint16_t RecordedCrc(const std::uint8_t* frame, std::size_t length);

}  // namespace sim
