// A file mapped read-only: CreateFileW, CreateFileMappingW and MapViewOfFile.
#include "platform/MappedFile.h"

#include <windows.h>

#include <filesystem>

#include "platform/win32/Win32Error.h"

namespace platform {

namespace {

// Closes a handle on every way out of Open; the view stays valid without the file and its mapping.
struct Handle
{
    HANDLE handle;
    ~Handle()
    {
        if (handle && handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
};

}  // namespace

// A failed Open leaves m_data untouched, so an object that never mapped anything has nothing to
// unmap.
CMappedFile::~CMappedFile()
{
    if (m_data)
        UnmapViewOfFile(m_data);
}

bool CMappedFile::Open(const std::string& path)
{
    const std::wstring wide = std::filesystem::u8path(path).wstring();
    // Sharing for reading only makes the open fail while another program has the file open for
    // writing.
    Handle file{CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) {
        m_error = path + ": " + win32::Win32ErrorText(GetLastError());
        return false;
    }
    if (GetFileType(file.handle) != FILE_TYPE_DISK) {
        m_error = path + ": not a regular file";
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle, &size)) {
        m_error = path + ": " + win32::Win32ErrorText(GetLastError());
        return false;
    }
    // Windows refuses to map a file of zero length, so this case gets a clear message of its own.
    if (size.QuadPart == 0) {
        m_error = path + ": the file is empty";
        return false;
    }
    // m_size holds 32 bits: 4,294,967,295 bytes still fit, while one byte more would be cut to 0
    // by the cast below.
    if (static_cast<unsigned long long>(size.QuadPart) > UINT32_MAX) {
        m_error = path + ": the file is too large for an OS image";
        return false;
    }
    // Zero for both maximum sizes makes the mapping as large as the file, and zero length in
    // MapViewOfFile then maps all of it. A failed mapping gives a null handle, which skips the
    // view and leaves its error for the message.
    Handle mapping{CreateFileMappingW(file.handle, nullptr, PAGE_READONLY, 0, 0, nullptr)};
    void* view = mapping.handle ? MapViewOfFile(mapping.handle, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!view) {
        m_error = path + ": " + win32::Win32ErrorText(GetLastError());
        return false;
    }
    m_data = static_cast<const uint8_t*>(view);
    m_size = static_cast<uint32_t>(size.QuadPart);
    return true;
}

}  // namespace platform
