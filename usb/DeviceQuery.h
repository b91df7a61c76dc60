#pragma once
// The requests that ask a device who it is, in the order the driver answers them, and the bookkeeping of
// their outcomes for the identification's report.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/usb/InterfaceClasses.h"

namespace platform {
class CDeviceFile;
}

namespace Ondel::USB {

class CDeviceDescription;
struct IdentifyTry;

// What one identification learnt; a request that failed leaves its value as it was (unset).
struct DeviceAnswers
{
    static constexpr std::uint16_t kUnset = 0xFFFF;

    std::string manufacturer = "Orvane Labs";
    std::string product = "(unknown)";
    std::string interfaceName = "(unknown)";
    std::string interfaceText = "(unknown)";
    std::optional<std::string> serialNumber;  // none until the device tells it
    std::uint16_t vendorId = platform::usb::kMakerVendorId;
    std::uint16_t productType = kUnset;
    std::uint16_t interfaceNumber = kUnset;
    std::uint16_t interfaceKind = kUnset;
    std::uint16_t version = kUnset;
    std::uint16_t build = kUnset;
    std::uint16_t imageKind = kUnset;
    std::uint16_t buildType = kUnset;
    std::uint16_t value0 = kUnset;
    std::uint16_t value1 = kUnset;
    std::uint32_t maxFrameSize = 0;
    bool eventNotify = false;

    // Into the description, the largest frame as the tool can use it.
    void Describe(CDeviceDescription& description) const;
};

class CDeviceQuery
{
public:
    // `tried` takes the count and the first of the requests that fail.
    CDeviceQuery(platform::CDeviceFile& device, IdentifyTry& tried) : m_device(device), m_tried(tried) {}

    // Asks the device everything it can tell into `answers`; returns the driver's name request's errno (0
    // when it was answered). A driver of the old family is asked nothing more.
    int Ask(DeviceAnswers& answers);

    // An essential request had no answer in time (rather than failing outright).
    bool EssentialUnanswered() const { return m_essentialUnanswered; }

private:
    // Notes a request's outcome; true when it was answered. `essential`: the tool cannot tell the device or
    // talk to it without the answer.
    bool Took(int error, const char* what, bool essential);
    // The same for a request after the driver's name, which counts as the device answering.
    bool Answered(int error, const char* what, bool essential);
    // A string: its index, then its descriptor.
    template <class Text>
    void AskString(std::uint32_t code, const char* what, bool essential, Text& into);
    void AskInterface(DeviceAnswers& answers);

    platform::CDeviceFile& m_device;
    IdentifyTry& m_tried;
    bool m_essentialUnanswered = false;
};

}  // namespace Ondel::USB
