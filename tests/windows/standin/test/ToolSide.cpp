#include "ToolSide.h"

#include <setupapi.h>

#include <cstring>

const GUID kMainInterfaceClass = {
    0xCB3ED981, 0x6125, 0x4047, {0xBC, 0x2A, 0x29, 0x2E, 0x37, 0x0C, 0xC8, 0x9A}};

// A listing that cannot be opened gives an empty result, the same as when no instrument is
// present.
std::vector<std::string> ListPresentPaths()
{
    std::vector<std::string> paths;
    HDEVINFO set =
        SetupDiGetClassDevsA(&kMainInterfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return paths;
    SP_DEVICE_INTERFACE_DATA item{};
    item.cbSize = sizeof item;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kMainInterfaceClass, i, &item); ++i) {
        // The detail structure ends in a path of variable length, so the union gives it 1024 bytes
        // of room. cbSize must hold the fixed structure's size, while the call gets the whole
        // buffer's size.
        union
        {
            SP_DEVICE_INTERFACE_DETAIL_DATA_A detail;
            char space[1024];
        } buffer{};
        buffer.detail.cbSize = sizeof buffer.detail;
        if (SetupDiGetDeviceInterfaceDetailA(set, &item, &buffer.detail, sizeof buffer, nullptr, nullptr))
            paths.emplace_back(buffer.detail.DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

std::string StandInPath()
{
    for (const std::string& path : ListPresentPaths()) {
        std::string upper = path;
        for (char& c : upper)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // Only the uppercase copy is searched; the path is returned as it was listed.
        if (upper.find("VELMARSTANDIN") != std::string::npos)
            return path;
    }
    return {};
}

HANDLE OpenPort(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

HANDLE OpenQuery(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

DWORD Request(HANDLE device, DWORD code, const void* input, DWORD inputLength, void* output,
              DWORD outputLength, DWORD* returned)
{
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(device, code, const_cast<void*>(input), inputLength, output, outputLength,
                                    &got, nullptr);
    if (returned)
        *returned = got;
    return ok ? 0 : GetLastError();
}

std::vector<uint8_t> HandleRecord(HANDLE handle)
{
    // Widened to 64 bits first, so the record has 8 bytes in a 32-bit build too: 0x1234 becomes 34
    // 12 followed by six zero bytes.
    const uint64_t value = reinterpret_cast<uintptr_t>(handle);
    std::vector<uint8_t> record(sizeof value);
    std::memcpy(record.data(), &value, sizeof value);
    return record;
}
