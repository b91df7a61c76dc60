/*
 * Holds the fixed table of interface classes and gives it out whole, in listing order, or one
 * entry at a time by class identifier.
 */
#include "usb/InterfaceClassDefaults.h"

#include <array>

#include "platform/usb/InterfaceClasses.h"

namespace Ondel::USB {

namespace {

using namespace platform::usb;

const std::array<InterfaceClassInfo, 4> kClasses{{
    {kClassGeneric, "Orvane Generic USB Driver", 3, "Control", true},
    {kClassGenericTrace, "Orvane Generic Trace USB Driver", 0xFFFF, "Trace", true},
    {kClassBeta, "Velmar Beta", 2, "Control", true},
    {kClassAlpha, "Velmar Alpha", 1, "Control", false},
}};

}  // namespace

std::span<const InterfaceClassInfo> InterfaceClassTable()
{
    return kClasses;
}

// The match is exact, case included. The pointer leads into the static table, so the caller must
// not free it.
const InterfaceClassInfo* FindInterfaceClass(const std::string& interfaceClass)
{
    for (const InterfaceClassInfo& info : kClasses)
        if (interfaceClass == info.interfaceClass)
            return &info;
    return nullptr;
}

}  // namespace Ondel::USB
