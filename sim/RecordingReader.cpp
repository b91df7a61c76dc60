#include "sim/RecordingReader.h"

#include <cmath>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "protocol/Crc16.h"

namespace sim {

namespace {

using nlohmann::json;

bool Fail(std::string& error, std::string why)
{
    error = std::move(why);
    return false;
}

// A field that must be an unsigned integer no larger than `max`.
template <class T>
bool Unsigned(const json& object, const char* name, T& value, std::uint64_t max, std::string& error)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > max) {
        error = std::string("\"") + name + "\" missing or not an integer up to " + std::to_string(max);
        return false;
    }
    value = static_cast<T>(it->get<std::uint64_t>());
    return true;
}

bool Text(const json& object, const char* name, std::string& value, std::string& error)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().size() > 256) {
        error = std::string("\"") + name + "\" missing or not a short text";
        return false;
    }
    value = it->get<std::string>();
    return true;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool Bytes(const json& object, std::uint32_t length, std::vector<std::uint8_t>& bytes, std::string& error)
{
    const auto it = object.find("bytes");
    if (it == object.end() || !it->is_string()) {
        error = "\"bytes\" missing";
        return false;
    }
    const std::string& hex = it->get_ref<const std::string&>();
    if (hex.size() != std::size_t{length} * 2) {
        error = "\"bytes\" do not have \"len\" bytes";
        return false;
    }
    bytes.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        const int high = HexDigit(hex[2 * i]), low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            error = "\"bytes\" are not lower-case hex";
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

bool Device(const json& object, RecordedDevice& device, std::string& error)
{
    const auto it = object.find("device");
    if (it == object.end() || !it->is_object()) {
        error = "\"device\" missing";
        return false;
    }
    return Text(*it, "serial", device.serial, error) &&
           Unsigned(*it, "image_kind", device.imageKind, 0xFFFF, error) &&
           Unsigned(*it, "version", device.version, 0xFFFF, error) &&
           Unsigned(*it, "build", device.build, 0xFFFF, error) &&
           Unsigned(*it, "max_frame_size", device.maxFrameSize, kMaxRecordedFrame, error);
}

bool Frame(const json& object, bool out, RecordedFrame& frame, std::string& error)
{
    if (!Unsigned(object, "n", frame.number, 0xFFFFFFFF, error) || !Text(object, "name", frame.name, error) ||
        !Unsigned(object, "len", frame.length, kMaxRecordedFrame, error))
        return false;
    if (out) {
        std::string result;
        if (!Text(object, "result", result, error))
            return false;
        frame.sent = result == "sent";
    }
    if (out && object.contains("crc")) {
        frame.summarized = true;
        return Unsigned(object, "crc", frame.crc, 0xFFFF, error) &&
               Unsigned(object, "offset", frame.offset, UINT64_MAX, error);
    }
    return Bytes(object, frame.length, frame.bytes, error);
}

// One line into its unit; false with `error` when it does not hold.
bool ReadLine(const json& object, std::size_t number, std::map<int, RecordedUnit>& units, std::string& error)
{
    std::string type;
    if (!object.is_object() || !Text(object, "type", type, error))
        return Fail(error, "not a recorded event");
    if (type == "recording")
        return true;
    int unit = 0;
    if (!Unsigned(object, "unit", unit, 1000000, error) || unit == 0)
        return Fail(error, "\"unit\" missing or 0");
    const auto t = object.find("t");
    if (t == object.end() || !t->is_number() || !std::isfinite(t->get<double>()) || t->get<double>() < 0)
        return Fail(error, "\"t\" missing or not a time");
    RecordedUnit* found = nullptr;
    if (const auto it = units.find(unit); it != units.end())
        found = &it->second;
    else if (units.size() >= kMaxRecordedUnits)
        return Fail(error, "more than " + std::to_string(kMaxRecordedUnits) + " units");
    RecordedUnit& into = found ? *found : units[unit];
    into.unit = unit;
    if (type == "unit")
        return Text(object, "binding", into.binding, error);
    RecordedEvent event;
    event.seconds = t->get<double>();
    event.line = number;
    if (!into.events.empty() && event.seconds < into.events.back().seconds)
        return Fail(error, "\"t\" goes back in time");
    if (type == "arrive") {
        event.kind = RecordedKind::Arrive;
        if (!Device(object, event.device, error))
            return false;
    } else if (type == "leave") {
        event.kind = RecordedKind::Leave;
    } else if (type == "out" || type == "in") {
        event.kind = type == "out" ? RecordedKind::Out : RecordedKind::In;
        if (!Frame(object, type == "out", event.frame, error))
            return false;
    } else {
        return true;  // a kind of a later format: not for the replay
    }
    if (into.events.empty() && event.kind != RecordedKind::Arrive)
        return Fail(error, "unit " + std::to_string(unit) + " has an event before its first arrival");
    into.events.push_back(std::move(event));
    return true;
}

// The first line: {"type":"recording","format":1,...}; each field's kind is checked before its value, since a
// recording from outside may have anything there.
bool IsHead(const json& object)
{
    if (object.is_discarded() || !object.is_object())
        return false;
    const auto type = object.find("type"), format = object.find("format");
    return type != object.end() && type->is_string() && type->get_ref<const std::string&>() == "recording" &&
           format != object.end() && format->is_number_unsigned() && format->get<std::uint64_t>() == 1;
}

}  // namespace

std::uint16_t RecordedCrc(const std::uint8_t* frame, std::size_t length)
{
    return length >= 2 ? Crc16(frame, static_cast<std::uint32_t>(length - 2), 0xFFFF) : 0;
}

std::optional<Recording> ReadRecording(std::string_view text, std::string& error)
{
    std::map<int, RecordedUnit> units;
    std::size_t number = 0;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.empty())
            continue;
        if (line.starts_with("---"))
            break;  // the recording stopped here (its cap, a full disk)
        const json object = json::parse(line, nullptr, false);
        std::string why;
        if (first && !IsHead(object)) {
            error = "line " + std::to_string(number) + ": not a recording of format 1";
            return std::nullopt;
        }
        first = false;
        if (object.is_discarded() || !ReadLine(object, number, units, why)) {
            error = "line " + std::to_string(number) + ": " + (why.empty() ? "not JSON" : why);
            return std::nullopt;
        }
    }
    if (first) {
        error = "an empty recording";
        return std::nullopt;
    }
    Recording recording;
    for (auto& [unit, recorded] : units)
        if (!recorded.events.empty())
            recording.units.push_back(std::move(recorded));
    if (recording.units.empty()) {
        error = "no instrument arrives in the recording";
        return std::nullopt;
    }
    return recording;
}

}  // namespace sim
