// libFuzzer target: arbitrary text into the reader of a recording (a file from a user's machine), and every
// unit it accepts into the replay's configuration and its decoding of each recorded frame, under the
// address and undefined-behaviour sanitizers.
#include "sim/RecordingReader.h"
#include "sim/Replay.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

volatile std::size_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string error;
    const auto recording =
        sim::ReadRecording(std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (!recording) {
        g_sink = g_sink + error.size();
        return 0;
    }
    for (const sim::RecordedUnit& unit : recording->units) {
        sim::CReplay replay(unit, 1, [](const std::string& line) { g_sink = g_sink + line.size(); });
        g_sink = g_sink + replay.Config().serial.size();
        for (const sim::RecordedEvent& event : unit.events)
            if (event.kind == sim::RecordedKind::Out || event.kind == sim::RecordedKind::In)
                g_sink = g_sink + sim::DecodeRecordedFrame(event.frame).size() +
                         sim::DecodeFrame(event.frame.bytes, event.frame.offset).size();
    }
    return 0;
}
