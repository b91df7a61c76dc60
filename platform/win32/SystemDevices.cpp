// The system's device interfaces: SetupDiGetClassDevsA, SetupDiEnumDeviceInterfaces,
// SetupDiGetDeviceInterfaceDetailA and SetupDiDestroyDeviceInfoList list them; CreateFileA opens them.
#include "platform/SystemDevices.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "log/Log.h"
#include "platform/win32/SystemDeviceFile.h"
#include "platform/win32/Win32Error.h"

namespace platform {

namespace {

// "{CB3ED981-6125-4047-BC2A-292E370CC89A}" as a GUID; false when the text is not one.
bool ParseGuid(const std::string& text, GUID& guid)
{
    unsigned long data1 = 0;
    unsigned data2 = 0, data3 = 0;
    unsigned bytes[8] = {};
    char end = 0;
    const int n = std::sscanf(text.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &data1, &data2,
                              &data3, &bytes[0], &bytes[1], &bytes[2], &bytes[3], &bytes[4], &bytes[5],
                              &bytes[6], &bytes[7], &end);
    if (n != 12 || end != '}')
        return false;
    guid.Data1 = data1;
    guid.Data2 = static_cast<unsigned short>(data2);
    guid.Data3 = static_cast<unsigned short>(data3);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = static_cast<unsigned char>(bytes[i]);
    return true;
}

// The detail buffer of one listing: grown when a path needs more room, freed with the listing.
class CDetailBuffer
{
public:
    ~CDetailBuffer()
    {
        if (m_detail)
            LocalFree(m_detail);
    }

    // The member's detail into the buffer; false with GetLastError set on failure.
    bool Read(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& member)
    {
        for (;;) {
            DWORD required = 0;
            if (SetupDiGetDeviceInterfaceDetailA(set, &member, m_detail, m_size, &required, nullptr))
                return true;
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required <= m_size)
                return false;
            if (m_detail)
                LocalFree(m_detail);
            m_detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(LocalAlloc(LMEM_ZEROINIT, required));
            if (!m_detail) {
                m_size = 0;
                return false;
            }
            m_size = required;
            m_detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        }
    }

    const char* Path() const { return m_detail->DevicePath; }

private:
    SP_DEVICE_INTERFACE_DETAIL_DATA_A* m_detail = nullptr;
    DWORD m_size = 0;
};

}  // namespace

std::vector<std::string> ListSystemInterfaces(const std::string& interfaceClass, std::vector<int>& failures)
{
    std::vector<std::string> paths;
    GUID guid{};
    if (!ParseGuid(interfaceClass, guid))
        return paths;
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        vlog::Warn("BuildDeviceList: {}", win32::DescribeFailure("SetupDiGetClassDevsA", failure));
        failures.push_back(win32::ErrnoFromWin32(failure));
        return paths;
    }
    CDetailBuffer detail;
    SP_DEVICE_INTERFACE_DATA member{};
    member.cbSize = sizeof member;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &member); ++index) {
        if (!detail.Read(set, member)) {
            const DWORD failure = GetLastError();
            vlog::Warn("BuildDeviceList: {}",
                       win32::DescribeFailure("SetupDiGetDeviceInterfaceDetailA", failure));
            failures.push_back(win32::ErrnoFromWin32(failure));
            continue;
        }
        paths.emplace_back(detail.Path());
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

int OpenSystemDevice(const std::string& path, std::unique_ptr<CDeviceFile>& file)
{
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        vlog::Debug("{} {}", path, win32::DescribeFailure("CreateFile", failure));
        return win32::ErrnoFromWin32(failure);
    }
    file = std::make_unique<win32::CSystemDeviceFile>(handle);
    return 0;
}

std::size_t SystemHandleWidth()
{
    if (sizeof(HANDLE) == 8)
        return 8;
    // A 32-bit program asks, at every registration, whether it runs on 64-bit Windows: a system without
    // IsWow64Process is 32-bit, and only an answer of exactly 1 means 64-bit.
    using IsWow64Function = BOOL(WINAPI*)(HANDLE, PBOOL);
    const HMODULE kernel = GetModuleHandleA("kernel32");
    const FARPROC found = kernel ? GetProcAddress(kernel, "IsWow64Process") : nullptr;
    // Through void(*)(), the generic function pointer, to the function's real type.
    const auto isWow64 = reinterpret_cast<IsWow64Function>(reinterpret_cast<void (*)()>(found));
    BOOL wow64 = FALSE;
    if (isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64 == 1)
        return 8;
    return 4;
}

bool SameInterfacePath(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace platform
