#pragma once
// The four device-interface classes the manager lists, in listing order, with the defaults a device found
// under each class starts from.
#include <cstdint>
#include <span>
#include <string>

namespace Ondel::USB {

struct InterfaceClassInfo
{
    const char* interfaceClass;  // the class's identifier as the device interfaces carry it
    const char* product;
    std::int32_t productType;  // 0xFFFF: none
    const char* interfaceName;
    bool eventNotify;
};

std::span<const InterfaceClassInfo> InterfaceClassTable();
// The entry of a class, or null for a class outside the table.
const InterfaceClassInfo* FindInterfaceClass(const std::string& interfaceClass);

}  // namespace Ondel::USB
