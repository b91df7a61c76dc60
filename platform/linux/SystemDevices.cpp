// On Linux every device interface comes from an in-process driver (platform/usb/UsbDriver): the system
// lists none of its own.
#include "platform/SystemDevices.h"

#include <cerrno>

#include "platform/DeviceFile.h"

namespace platform {

std::vector<std::string> ListSystemInterfaces(const std::string&, std::vector<int>&)
{
    return {};
}

int OpenSystemDevice(const std::string&, std::unique_ptr<CDeviceFile>&)
{
    return ENOENT;
}

std::size_t SystemHandleWidth()
{
    return 8;
}

bool SameInterfacePath(const std::string& a, const std::string& b)
{
    return a == b;
}

}  // namespace platform
