#include "usb/DeviceDescription.h"

namespace Ondel::USB {

namespace {

// Keeps the number visible: image kind 2 gives "Unknown (2)", and an interface kind never set
// gives "Unknown (-1)".
std::string Unknown(long value)
{
    return "Unknown (" + std::to_string(value) + ")";
}

std::string InterfaceKindName(std::int32_t kind)
{
    switch (kind) {
    case 0: return "Main";
    case 1: return "Trace";
    case 2: return "DSP Monitor";
    default: return Unknown(kind);
    }
}

std::string ImageKindName(std::uint16_t kind)
{
    switch (kind) {
    case 0: return "OS";
    case 1: return "Test";
    case 4: return "Update";
    default: return Unknown(kind);
    }
}

std::string BuildTypeName(std::uint16_t type)
{
    switch (type) {
    case 0: return "Release";
    case 1: return "Debug";
    default: return Unknown(type);
    }
}

CDeviceDescription MakeEmpty()
{
    // A new description starts with interface kind and product type at -1, so both are set to 0
    // here.
    CDeviceDescription empty(255);
    empty.SetInterfaceKind(0);
    empty.SetProductType(0);
    return empty;
}

}  // namespace

CDeviceDescription::CDeviceDescription(std::uint8_t slotIndex) : m_slotIndex(slotIndex) {}

const CDeviceDescription& CDeviceDescription::Empty()
{
    // Built on the first call, once even if several threads call together; callers share it
    // read-only.
    static const CDeviceDescription empty = MakeEmpty();
    return empty;
}

std::array<std::string, 3> CDeviceDescription::Describe() const
{
    return {InterfaceKindName(m_interfaceKind), ImageKindName(m_imageKind), BuildTypeName(m_buildType)};
}

std::string SerialText(const std::optional<std::string>& serial)
{
    return serial ? *serial : "(unknown)";
}

}  // namespace Ondel::USB
