#include "platform/SystemError.h"

#include <cstring>
#include <string>

namespace platform {

std::string SystemErrorText(unsigned error)
{
    if (error == 0 || error > 4095)
        return {};
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not be in the buffer.
    const char* text = strerror_r(static_cast<int>(error), buffer, sizeof buffer);
    std::string result = text ? text : "";
    if (result.rfind("Unknown error", 0) == 0)
        return {};
    return result;
}

}  // namespace platform
