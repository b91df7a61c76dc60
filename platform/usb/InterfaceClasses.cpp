#include "platform/usb/InterfaceClasses.h"

#include <array>

namespace platform::usb {

namespace {

constexpr int kAny = -1;
constexpr int kDiagnosticClass = 0xDC;  // USB class code of diagnostic (trace) interfaces

struct ClassRule
{
    int productId;       // kAny or the idProduct
    int interfaceClass;  // kAny or the class of the first interface
    const char* deviceInterfaceClass;
};

// First match wins. Only the maker's vendor id is served. The two oldest products have interface classes
// of their own; a trace interface goes to the trace class; every other product of the maker to the
// generic class (the instrument, product 32, among them).
constexpr std::array kRules{
    ClassRule{1, kAny, kClassAlpha},
    ClassRule{2, kAny, kClassBeta},
    ClassRule{kAny, kDiagnosticClass, kClassGenericTrace},
    ClassRule{kAny, kAny, kClassGeneric},
};

}  // namespace

std::string InterfaceClassOf(const UsbDeviceInfo& device)
{
    if (device.vendorId != kMakerVendorId)
        return {};
    const int firstInterface = device.interfaceClasses.empty() ? kAny : device.interfaceClasses.front();
    for (const ClassRule& rule : kRules) {
        if (rule.productId != kAny && rule.productId != device.productId)
            continue;
        if (rule.interfaceClass != kAny && rule.interfaceClass != firstInterface)
            continue;
        return rule.deviceInterfaceClass;
    }
    return {};
}

}  // namespace platform::usb
