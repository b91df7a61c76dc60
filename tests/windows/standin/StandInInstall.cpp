// velmar-standin-install: puts the stand-in USB driver in place for the Windows tests, or takes it away.
//
//   velmar-standin-install install INF_PATH COUNT   creates COUNT root devices ROOT\VELMARSTANDIN\0000...
//                                                    (those already there stay), installs the driver from
//                                                    the INF (velmarstandin.sys beside it) and waits until
//                                                    the driver reports COUNT started units
//   velmar-standin-install remove                   removes every root device of the stand-in
//
// Exit code 0 on success, 1 on failure, 2 on a usage error. Prints each step.
#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <newdev.h>
#include <setupapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "StandInProtocol.h"

namespace {

// A bounded wait for the driver to start its units after the installation.
constexpr DWORD kStartWaitMs = 10000;
constexpr DWORD kPollMs = 100;
constexpr unsigned kMaxUnits = 16;
// Wine's driver host looks for new root devices when its service gets this user-defined control.
constexpr DWORD kReenumerateRootDevices = 128;

void PrintError(const char* what)
{
    std::printf("%s failed: error %lu\n", what, GetLastError());
}

// The hardware id as the registry keeps it: a list of strings ended by an empty one.
std::string HardwareIdList()
{
    std::string list = STANDIN_HARDWARE_ID;
    list.push_back('\0');
    list.push_back('\0');
    return list;
}

bool CreateRootDevice(HDEVINFO set, unsigned index)
{
    char instance[64];
    std::snprintf(instance, sizeof instance, "ROOT\\VELMARSTANDIN\\%04u", index);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiCreateDeviceInfoA(set, instance, &GUID_DEVCLASS_SYSTEM, nullptr, nullptr, 0, &device)) {
        if (GetLastError() == ERROR_DEVINST_ALREADY_EXISTS) {
            std::printf("%s exists already\n", instance);
            return true;
        }
        PrintError("SetupDiCreateDeviceInfo");
        return false;
    }
    const std::string ids = HardwareIdList();
    if (!SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID,
                                           reinterpret_cast<const BYTE*>(ids.data()),
                                           static_cast<DWORD>(ids.size()))) {
        PrintError("SetupDiSetDeviceRegistryProperty");
        return false;
    }
    if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device)) {
        PrintError("DIF_REGISTERDEVICE");
        return false;
    }
    std::printf("created %s\n", instance);
    return true;
}

// The number of units the driver has started, or -1 while its control device does not open.
long StartedUnits()
{
    HANDLE control = CreateFileA(STANDIN_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (control == INVALID_HANDLE_VALUE)
        return -1;
    uint32_t count = 0;
    DWORD got = 0;
    const BOOL ok =
        DeviceIoControl(control, IOCTL_STANDIN_UNITS, nullptr, 0, &count, sizeof count, &got, nullptr);
    CloseHandle(control);
    return ok && got == sizeof count ? static_cast<long>(count) : -1;
}

// Starts the driver's service and has it look for its root devices. Wine's set-up services try this
// themselves, but open the service with more rights than Wine's service manager grants them.
void StartService()
{
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) {
        PrintError("OpenSCManager");
        return;
    }
    SC_HANDLE service = OpenServiceA(manager, "velmarstandin", SERVICE_START | SERVICE_QUERY_STATUS);
    if (!service)
        PrintError("OpenService velmarstandin (start)");
    else {
        // Right after the prefix starts, the service manager is still starting its own services and
        // refuses for a while with "database locked".
        BOOL started = FALSE;
        for (DWORD waited = 0; !started && waited <= kStartWaitMs; waited += kPollMs) {
            started = StartServiceA(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
            if (!started && GetLastError() != ERROR_SERVICE_DATABASE_LOCKED)
                break;
            if (!started)
                Sleep(kPollMs);
        }
        if (started)
            std::printf("the service velmarstandin runs\n");
        else
            PrintError("StartService velmarstandin");
        CloseServiceHandle(service);
    }
    service = OpenServiceA(manager, "velmarstandin", SERVICE_USER_DEFINED_CONTROL);
    SERVICE_STATUS status;
    if (!service)
        PrintError("OpenService velmarstandin (control)");
    else if (!ControlService(service, kReenumerateRootDevices, &status))
        PrintError("ControlService (reenumerate root devices)");
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

int Install(const char* infPath, unsigned count)
{
    char fullPath[MAX_PATH];
    if (!GetFullPathNameA(infPath, sizeof fullPath, fullPath, nullptr)) {
        PrintError("GetFullPathName");
        return 1;
    }
    HDEVINFO set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_SYSTEM, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        PrintError("SetupDiCreateDeviceInfoList");
        return 1;
    }
    bool created = true;
    for (unsigned i = 0; i < count && created; ++i)
        created = CreateRootDevice(set, i);
    SetupDiDestroyDeviceInfoList(set);
    if (!created)
        return 1;

    std::printf("installing the driver from %s\n", fullPath);
    BOOL reboot = FALSE;
    if (!UpdateDriverForPlugAndPlayDevicesA(nullptr, STANDIN_HARDWARE_ID, fullPath, INSTALLFLAG_FORCE,
                                            &reboot)) {
        PrintError("UpdateDriverForPlugAndPlayDevices");
        return 1;
    }

    StartService();
    long started = -1;
    for (DWORD waited = 0; waited <= kStartWaitMs; waited += kPollMs) {
        started = StartedUnits();
        if (started == static_cast<long>(count)) {
            std::printf("the driver runs with %ld units\n", started);
            return 0;
        }
        Sleep(kPollMs);
    }
    std::printf("the driver did not start %u units within %lu ms (last count: %ld)\n", count, kStartWaitMs,
                started);
    return 1;
}

bool IsStandIn(HDEVINFO set, SP_DEVINFO_DATA* device)
{
    char ids[256] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(ids),
                                           sizeof ids - 2, nullptr))
        return false;
    return _stricmp(ids, STANDIN_HARDWARE_ID) == 0;
}

int Remove()
{
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, "ROOT", nullptr, DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) {
        PrintError("SetupDiGetClassDevs");
        return 1;
    }
    int result = 0;
    unsigned removed = 0;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        if (!IsStandIn(set, &device))
            continue;
        if (SetupDiCallClassInstaller(DIF_REMOVE, set, &device))
            ++removed;
        else {
            PrintError("DIF_REMOVE");
            result = 1;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    std::printf("removed %u devices\n", removed);
    return result;
}

int Usage()
{
    std::printf("usage: velmar-standin-install install INF_PATH COUNT | remove\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 4 && std::strcmp(argv[1], "install") == 0) {
        char* end = nullptr;
        const unsigned long count = std::strtoul(argv[3], &end, 10);
        if (*end != '\0' || count == 0 || count > kMaxUnits)
            return Usage();
        return Install(argv[2], static_cast<unsigned>(count));
    }
    if (argc == 2 && std::strcmp(argv[1], "remove") == 0)
        return Remove();
    return Usage();
}
