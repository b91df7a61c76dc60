// The report's survey of what libusb lists (platform/SystemSurvey.h), in a context of its own: nothing of
// the tool's own buses is touched, and no device is opened.
#include "platform/SystemSurvey.h"

#include <cstdio>
#include <string>

#include <libusb.h>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

#include "platform/usb/InterfaceClasses.h"

namespace platform {

namespace {

const char* SpeedName(int speed)
{
    switch (speed) {
    case LIBUSB_SPEED_LOW: return "low speed (1.5 Mbit/s)";
    case LIBUSB_SPEED_FULL: return "full speed (12 Mbit/s)";
    case LIBUSB_SPEED_HIGH: return "high speed (480 Mbit/s)";
    case LIBUSB_SPEED_SUPER: return "super speed (5 Gbit/s)";
    default: return "speed unknown";
    }
}

std::string PortPath(libusb_device* device)
{
    std::string path = "usb:" + std::to_string(libusb_get_bus_number(device));
    std::uint8_t ports[7];
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    for (int i = 0; i < depth; ++i)
        path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return path;
}

std::string Node(libusb_device* device)
{
#ifdef _WIN32
    (void)device;
    return "";
#else
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", unsigned{libusb_get_bus_number(device)},
                  unsigned{libusb_get_device_address(device)});
    const bool opens = access(node, R_OK | W_OK) == 0;
    return std::string(", device node ") + node +
           (opens ? ": this user may open it" : ": this user may not open it (") +
           (opens ? "" : std::string(std::strerror(errno)) + ")");
#endif
}

}  // namespace

std::vector<std::string> SurveyLibUsb()
{
    std::vector<std::string> lines;
    const libusb_version* version = libusb_get_version();
    lines.push_back("libusb: " + std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                    std::to_string(version->micro) + "." + std::to_string(version->nano) + version->rc);
    libusb_context* context = nullptr;
    if (const int error = libusb_init(&context); error != 0) {
        lines.push_back(std::string("libusb devices: libusb could not start: ") + libusb_strerror(error));
        return lines;
    }
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    int found = 0;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(devices[i], &descriptor) != 0 ||
            descriptor.idVendor != usb::kMakerVendorId)
            continue;
        ++found;
        lines.push_back("instrument through libusb: " + PortPath(devices[i]) + ", " +
                        SpeedName(libusb_get_device_speed(devices[i])) + Node(devices[i]));
    }
    if (count >= 0)
        libusb_free_device_list(devices, 1);
    if (found == 0)
        lines.push_back("instruments through libusb: none");
    libusb_exit(context);
    return lines;
}

}  // namespace platform
