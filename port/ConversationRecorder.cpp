#include "port/ConversationRecorder.h"

#include <atomic>
#include <utility>

#include <nlohmann/json.hpp>

#include "log/Log.h"
#include "protocol/Crc16.h"
#include "protocol/MessageNames.h"
#include "protocol/it/ITMessages.h"
#include "usb/DeviceDescription.h"

namespace Ondel::Port {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point RecordingStart()
{
    static const Clock::time_point start = Clock::now();
    return start;
}

std::atomic<int> g_units{0};

void Put(nlohmann::json line)
{
    vlog::Record(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::string Hex(const std::uint8_t* bytes, std::uint32_t length)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(std::size_t{length} * 2, '0');
    for (std::uint32_t i = 0; i < length; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    return text;
}

nlohmann::json Device(const Ondel::USB::CDeviceDescription& d)
{
    return {{"vendor_id", d.GetVendorId()},
            {"product_type", d.GetProductType()},
            {"manufacturer", d.GetManufacturer()},
            {"product", d.GetProduct()},
            {"serial", Ondel::USB::SerialText(d.GetSerialNumber())},
            {"interface_name", d.GetInterfaceName()},
            {"interface_kind", d.GetInterfaceKind()},
            {"interface_number", d.GetInterfaceNumber()},
            {"interface_text", d.GetInterfaceText()},
            {"value0", d.GetValue0()},
            {"value1", d.GetValue1()},
            {"image_kind", d.GetImageKind()},
            {"build_type", d.GetBuildType()},
            {"version", d.GetVersion()},
            {"build", d.GetBuild()},
            {"max_frame_size", d.GetMaxFrameSize()},
            {"event_notify", d.GetEventNotify()},
            {"location", d.GetLocation()}};
}

}  // namespace

double RecordingSeconds()
{
    return std::chrono::duration<double>(Clock::now() - RecordingStart()).count();
}

CConversationRecorder::CConversationRecorder(const std::string& binding) : m_unit(++g_units)
{
    RecordingStart();
    if (m_unit == 1)
        Put({{"type", "recording"}, {"format", 1}, {"program", "velmar-update"}});
    Put({{"t", RecordingSeconds()}, {"unit", m_unit}, {"type", "unit"}, {"binding", binding}});
}

void CConversationRecorder::Arrive(const Ondel::USB::CDeviceDescription& description)
{
    if (std::exchange(m_present, true))
        return;  // the port heard of this arrival twice
    Put({{"t", RecordingSeconds()}, {"unit", m_unit}, {"type", "arrive"}, {"device", Device(description)}});
}

void CConversationRecorder::Leave()
{
    if (!std::exchange(m_present, false))
        return;
    Put({{"t", RecordingSeconds()}, {"unit", m_unit}, {"type", "leave"}});
}

void CConversationRecorder::Frame(FrameDirection direction, const std::uint8_t* frame, std::uint32_t length,
                                  std::string_view result)
{
    const bool out = direction == FrameDirection::Out;
    const std::string name = Tavik::Protocol::FrameMessageName(frame, length);
    nlohmann::json line = {{"t", RecordingSeconds()},
                           {"unit", m_unit},
                           {"type", out ? "out" : "in"},
                           {"n", out ? ++m_framesOut : ++m_framesIn},
                           {"name", name},
                           {"len", length}};
    if (out && name == "IT.ReqXfrBegin")
        m_transferOffset = 0;
    if (out && name == "IT.ReqXfrData") {
        // A data block by its place and checksum: the image itself is not the conversation.
        line["offset"] = m_transferOffset;
        line["crc"] = length >= 2 ? Crc16(frame, length - 2, 0xFFFF) : 0;  // the frame's own check
        if (length > Tavik::Protocol::IT::CReqXfrData::kOverhead)
            m_transferOffset += length - Tavik::Protocol::IT::CReqXfrData::kOverhead;
    } else {
        line["bytes"] = Hex(frame, length);
    }
    if (out)
        line["result"] = std::string(result);
    Put(std::move(line));
}

}  // namespace Ondel::Port
