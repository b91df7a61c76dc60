#pragma once
// An instrument that plays a recorded one (sim/RecordingReader.h): it comes onto the bus as recorded,
// answers each frame the tool sends with the recorded answers, leaves and returns the bus as recorded, at
// the recorded pace divided by `speed`. A frame that differs from the recorded one (or one the recording
// does not have) is reported with its number and both frames decoded; the instrument then answers nothing
// more and leaves the bus.
#include "sim/Instrument.h"
#include "sim/RecordingReader.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace sim {

class CReplay
{
public:
    CReplay(RecordedUnit unit, double speed, std::function<void(const std::string&)> report);

    // The instrument as it first arrives in the recording.
    InstrumentConfig Config() const;
    // Plays the recording on the instrument (made with Config()) from its first arrival on.
    void Attach(CInstrument& instrument);

    bool Diverged() const { return m_diverged; }
    // Whether every recorded event was played.
    bool Finished() const { return m_next >= m_unit.events.size(); }

private:
    void OnFrame(std::span<const std::uint8_t> frame);
    // Plays the events up to the next frame from the tool, each at its time after `from`.
    void PlayUntilNextOut(double from);
    void Play(const RecordedEvent& event);
    bool Matches(const RecordedFrame& expected, std::span<const std::uint8_t> got) const;
    void Diverge(const std::string& what);
    Duration Delay(double from, double to) const;

    RecordedUnit m_unit;
    double m_speed;
    std::function<void(const std::string&)> m_report;
    CInstrument* m_instrument = nullptr;
    std::size_t m_next = 0;
    std::uint32_t m_framesOut = 0;
    std::uint64_t m_transferOffset = 0;
    bool m_diverged = false;
};

// "IT.ReqErase, 24 bytes: body 00 00 00 01 ..." for a frame; for a data block its offset and checksum.
std::string DecodeFrame(std::span<const std::uint8_t> frame, std::uint64_t offset);
std::string DecodeRecordedFrame(const RecordedFrame& frame);

}  // namespace sim
