#include "platform/win32/Win32Error.h"

#include <array>
#include <cerrno>

namespace platform::win32 {

namespace {

struct ErrorPair
{
    DWORD win32;
    int errnoValue;
};

// First match wins in both directions: the first pair of an errno value gives its text.
constexpr std::array kPairs{
    ErrorPair{ERROR_ACCESS_DENIED, EACCES},  // held by another program (exclusive open)
    ErrorPair{ERROR_SHARING_VIOLATION, EACCES},
    ErrorPair{ERROR_PRIVILEGE_NOT_HELD, EPERM},
    ErrorPair{ERROR_FILE_NOT_FOUND, ENOENT},
    ErrorPair{ERROR_PATH_NOT_FOUND, ENOENT},
    ErrorPair{ERROR_DEVICE_NOT_CONNECTED, ENODEV},
    ErrorPair{ERROR_DEV_NOT_EXIST, ENODEV},
    ErrorPair{ERROR_OPERATION_ABORTED, ECANCELED},
    ErrorPair{ERROR_IO_INCOMPLETE, EINPROGRESS},
    ErrorPair{ERROR_IO_PENDING, EINPROGRESS},
    ErrorPair{ERROR_SEM_TIMEOUT, ETIMEDOUT},
    ErrorPair{WAIT_TIMEOUT, ETIMEDOUT},
    ErrorPair{ERROR_BUSY, EBUSY},
    ErrorPair{ERROR_INVALID_HANDLE, EBADF},
    ErrorPair{ERROR_INVALID_PARAMETER, EINVAL},
    ErrorPair{ERROR_INSUFFICIENT_BUFFER, EINVAL},
    ErrorPair{ERROR_NOT_SUPPORTED, ENOTTY},
    ErrorPair{ERROR_INVALID_FUNCTION, ENOTTY},
    ErrorPair{ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    ErrorPair{ERROR_OUTOFMEMORY, ENOMEM},
    ErrorPair{ERROR_GEN_FAILURE, EIO},
    ErrorPair{ERROR_CRC, EIO},
    ErrorPair{ERROR_BROKEN_PIPE, EPIPE},
    ErrorPair{ERROR_NO_DATA, EPIPE},
    ErrorPair{ERROR_BAD_LENGTH, EMSGSIZE},
    ErrorPair{ERROR_CONNECTION_REFUSED, ECONNREFUSED},
    ErrorPair{ERROR_NETNAME_DELETED, ECONNRESET},
    ErrorPair{ERROR_INVALID_DATA, EINVAL},
};

}  // namespace

int ErrnoFromWin32(DWORD error)
{
    if (error == ERROR_SUCCESS)
        return 0;
    for (const ErrorPair& pair : kPairs)
        if (pair.win32 == error)
            return pair.errnoValue;
    if (error >= static_cast<DWORD>(kWin32ErrnoMark))
        return EIO;  // beyond what a Win32 error code holds: no cause to name
    return kWin32ErrnoMark + static_cast<int>(error);
}

DWORD Win32FromErrno(int error)
{
    if (error > kWin32ErrnoMark)
        return static_cast<DWORD>(error - kWin32ErrnoMark);
    for (const ErrorPair& pair : kPairs)
        if (pair.errnoValue == error)
            return pair.win32;
    return 0;
}

std::string Win32ErrorText(DWORD error)
{
    char* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer argument, hence the cast; LocalFree must release it. IGNORE_INSERTS leaves
    // placeholders such as %1 alone, since no arguments are passed.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
        error, LANG_USER_DEFAULT, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer ? std::string(buffer, length) : std::string();
    if (buffer)
        LocalFree(buffer);
    // System messages usually end in a line break, which would split the line DescribeFailure
    // builds.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string DescribeFailure(const char* call, DWORD error)
{
    // The decimal code still identifies an error that has no message text.
    return std::string(call) + " failed: " + Win32ErrorText(error) + " (" + std::to_string(error) + ")";
}

}  // namespace platform::win32
