#include "sim/Replay.h"

#include <algorithm>
#include <cstdio>

#include "protocol/MessageNames.h"
#include "protocol/it/ITMessages.h"

namespace sim {

namespace {

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kBodyShown = 32;

std::string Body(std::span<const std::uint8_t> frame)
{
    if (frame.size() < kHeaderBytes + 2)
        return "";
    const auto body = frame.subspan(kHeaderBytes, frame.size() - kHeaderBytes - 2);
    std::string text = ": body";
    char byte[4];
    for (std::size_t i = 0; i < std::min(body.size(), kBodyShown); ++i) {
        std::snprintf(byte, sizeof byte, " %02x", body[i]);
        text += byte;
    }
    if (body.size() > kBodyShown)
        text += " ... (" + std::to_string(body.size()) + " bytes)";
    if (body.empty())
        text += " empty";
    return text;
}

std::string DataBlock(const std::string& name, std::size_t length, std::uint64_t offset, std::uint16_t crc)
{
    char check[8];
    std::snprintf(check, sizeof check, "%04x", crc);
    return name + ", " + std::to_string(length) + " bytes: data at offset " + std::to_string(offset) +
           ", CRC-16 " + check;
}

bool IsDataBlock(const std::string& name)
{
    return name == "IT.ReqXfrData";
}

}  // namespace

std::string DecodeFrame(std::span<const std::uint8_t> frame, std::uint64_t offset)
{
    const std::string name = Tavik::Protocol::FrameMessageName(frame.data(), frame.size());
    if (IsDataBlock(name))
        return DataBlock(name, frame.size(), offset, RecordedCrc(frame.data(), frame.size()));
    return name + ", " + std::to_string(frame.size()) + " bytes" + Body(frame);
}

std::string DecodeRecordedFrame(const RecordedFrame& frame)
{
    if (frame.summarized)
        return DataBlock(frame.name, frame.length, frame.offset, frame.crc);
    return frame.name + ", " + std::to_string(frame.length) + " bytes" + Body(frame.bytes);
}

CReplay::CReplay(RecordedUnit unit, double speed, std::function<void(const std::string&)> report)
    : m_unit(std::move(unit)), m_speed(speed > 0 ? speed : 1), m_report(std::move(report))
{
}

InstrumentConfig CReplay::Config() const
{
    InstrumentConfig config;
    const RecordedDevice& device = m_unit.events.front().device;
    config.serial = device.serial;
    config.maxFrameSize = device.maxFrameSize;
    config.startInUpdateFirmware = device.imageKind == kImageKindUpdate;
    if (config.startInUpdateFirmware) {
        config.updateVersion = device.version;
        config.updateBuild = device.build;
    } else {
        config.osVersion = device.version;
        config.osBuild = device.build;
    }
    config.timing = TimingProfile::Instant();  // the recorded pace is the replay's own
    return config;
}

void CReplay::Attach(CInstrument& instrument)
{
    m_instrument = &instrument;
    instrument.SetFrameSink([this](std::span<const std::uint8_t> frame) { OnFrame(frame); });
    m_next = 1;  // the first arrival is the instrument's start
    PlayUntilNextOut(m_unit.events.front().seconds);
}

Duration CReplay::Delay(double from, double to) const
{
    return Duration(static_cast<std::int64_t>(std::max(0.0, to - from) / m_speed * 1e6));
}

void CReplay::PlayUntilNextOut(double from)
{
    for (; m_next < m_unit.events.size(); ++m_next) {
        const RecordedEvent& event = m_unit.events[m_next];
        if (event.kind == RecordedKind::Out && event.frame.sent)
            return;
        if (event.kind == RecordedKind::Out)
            continue;  // a write that failed never reached the instrument
        m_instrument->Scheduler().After(Delay(from, event.seconds), [this, &event] {
            if (!m_diverged)
                Play(event);
        });
    }
}

void CReplay::Play(const RecordedEvent& event)
{
    switch (event.kind) {
    case RecordedKind::In: m_instrument->Reply(event.frame.bytes); break;
    case RecordedKind::Leave: m_instrument->Depart(); break;
    case RecordedKind::Arrive:
        m_instrument->ArriveAs(event.device.imageKind == kImageKindUpdate ? Firmware::Update : Firmware::Os,
                               event.device.version, event.device.build);
        break;
    case RecordedKind::Out: break;
    }
}

bool CReplay::Matches(const RecordedFrame& expected, std::span<const std::uint8_t> got) const
{
    if (got.size() != expected.length)
        return false;
    if (!expected.summarized)
        return std::equal(got.begin(), got.end(), expected.bytes.begin());
    return Tavik::Protocol::FrameMessageName(got.data(), got.size()) == expected.name &&
           m_transferOffset == expected.offset && RecordedCrc(got.data(), got.size()) == expected.crc;
}

void CReplay::OnFrame(std::span<const std::uint8_t> frame)
{
    if (m_diverged)
        return;
    ++m_framesOut;
    const std::string name = Tavik::Protocol::FrameMessageName(frame.data(), frame.size());
    if (name == "IT.ReqXfrBegin")
        m_transferOffset = 0;
    const std::string got = DecodeFrame(frame, m_transferOffset);
    if (m_next >= m_unit.events.size()) {
        Diverge("frame " + std::to_string(m_framesOut) +
                " from the tool is not in the recording, which ends " + "here; got " + got);
        return;
    }
    const RecordedEvent& expected = m_unit.events[m_next];
    if (!Matches(expected.frame, frame)) {
        Diverge("frame " + std::to_string(expected.frame.number) +
                " from the tool differs from the recording (line " + std::to_string(expected.line) +
                "): expected " + DecodeRecordedFrame(expected.frame) + "; got " + got);
        return;
    }
    if (IsDataBlock(name) && frame.size() > Tavik::Protocol::IT::CReqXfrData::kOverhead)
        m_transferOffset += frame.size() - Tavik::Protocol::IT::CReqXfrData::kOverhead;
    ++m_next;
    PlayUntilNextOut(expected.seconds);
}

void CReplay::Diverge(const std::string& what)
{
    m_diverged = true;
    m_report("replay of unit " + std::to_string(m_unit.unit) + " (" + m_unit.binding + "): " + what +
             "; the instrument answers nothing more and leaves the bus");
    m_instrument->Depart();
}

}  // namespace sim
