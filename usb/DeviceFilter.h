#pragma once
// Which devices a port or stream accepts: product types and an interface kind; -2 in either means any.
// A filter may also bind to one instrument: by its serial number, or by where it is plugged in (its
// physical path, CDeviceDescription::GetLocation); empty means any.
#include <cstdint>
#include <string>
#include <vector>

namespace Ondel::USB {

class CDeviceDescription;

struct DeviceFilter
{
    static constexpr std::int32_t kAny = -2;

    DeviceFilter(std::int32_t productType, std::int32_t interfaceKindValue)
        : products{productType}, interfaceKind(interfaceKindValue)
    {
    }

    bool Matches(const CDeviceDescription& description) const;

    std::vector<std::int32_t> products;
    std::int32_t interfaceKind;
    std::string serial;
    std::string path;
};

}  // namespace Ondel::USB
