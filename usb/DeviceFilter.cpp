/*
 * Accepts a description when its product type, interface kind and serial number all agree with the
 * filter.
 */
#include "usb/DeviceFilter.h"

#include <algorithm>

#include "usb/DeviceDescription.h"

namespace Ondel::USB {

bool DeviceFilter::Matches(const CDeviceDescription& description) const
{
    // One listed product is enough; an empty list matches no device.
    const bool product = std::any_of(products.begin(), products.end(), [&](std::int32_t p) {
        return p == kAny || p == description.GetProductType();
    });
    return product && (interfaceKind == kAny || interfaceKind == description.GetInterfaceKind()) &&
           (serial.empty() || serial == description.GetSerialNumber());
}

}  // namespace Ondel::USB
