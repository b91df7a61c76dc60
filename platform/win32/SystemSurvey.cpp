#include "platform/SystemSurvey.h"

#include <windows.h>

#include <string>

#include "platform/SystemDevices.h"
#include "platform/usb/InterfaceClasses.h"

namespace platform {

namespace {

// The version Windows itself reports (GetVersionEx answers what the program's manifest allows).
std::string WindowsVersion()
{
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                 reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                           : nullptr;
    if (!get || get(&info) != 0)
        return "unknown";
    return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + " build " +
           std::to_string(info.dwBuildNumber);
}

}  // namespace

std::vector<std::string> SurveySystem()
{
    std::vector<std::string> lines;
    lines.push_back("operating system: Windows " + WindowsVersion());
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    lines.push_back(std::string("processor architecture: ") +
                    (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? "x64"
                     : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? "ARM64"
                                                                                     : "other"));
    // The maker's kernel driver: the interfaces the system lists under its four classes.
    for (const char* interfaceClass :
         {usb::kClassGeneric, usb::kClassGenericTrace, usb::kClassBeta, usb::kClassAlpha}) {
        std::vector<int> failures;
        const std::vector<std::string> paths = ListSystemInterfaces(interfaceClass, failures);
        std::string line =
            std::string("maker's driver interfaces ") + interfaceClass + ": " + std::to_string(paths.size());
        for (const std::string& path : paths)
            line += " " + path;
        if (!failures.empty())
            line += " (" + std::to_string(failures.size()) + " failed calls of the listing)";
        lines.push_back(line);
    }
    return lines;
}

const char* SystemName()
{
    return "Windows";
}

std::tm UtcCalendar(std::time_t when)
{
    std::tm calendar{};
    gmtime_s(&calendar, &when);
    return calendar;
}

std::tm LocalCalendar(std::time_t when)
{
    std::tm calendar{};
    localtime_s(&calendar, &when);
    return calendar;
}

}  // namespace platform
