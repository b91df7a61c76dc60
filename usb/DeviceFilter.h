#pragma once
// Which devices a port or stream accepts: product types and an interface kind; -2 in either means any. A
// serial number, when given, names one instrument.
#include <cstdint>
#include <string>
#include <vector>

namespace Ondel::USB {

class CDeviceDescription;

struct DeviceFilter {
    static constexpr std::int32_t kAny = -2;

    DeviceFilter(std::int32_t productType, std::int32_t interfaceKindValue)
        : products{productType}, interfaceKind(interfaceKindValue)
    {
    }

    bool Matches(const CDeviceDescription& description) const;

    std::vector<std::int32_t> products;
    std::int32_t interfaceKind;
    std::string serial;  // empty: any
};

}  // namespace Ondel::USB
