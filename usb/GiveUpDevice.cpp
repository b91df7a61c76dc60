#include "usb/GiveUpDevice.h"

#include <cerrno>

namespace Ondel::USB {

bool CGiveUpDevice::Passed()
{
    gaveUp_ = gaveUp_ || now_() >= deadline_;
    return gaveUp_;
}

int CGiveUpDevice::Read(std::uint8_t* buffer, std::size_t size, platform::CIoRecord& record)
{
    return Passed() ? ETIMEDOUT : device_.Read(buffer, size, record);
}

int CGiveUpDevice::Write(const std::uint8_t* data, std::size_t length, platform::CIoRecord& record)
{
    return Passed() ? ETIMEDOUT : device_.Write(data, length, record);
}

int CGiveUpDevice::Control(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                           std::size_t outputLength, std::size_t& returned)
{
    returned = 0;
    if (Passed())
        return ETIMEDOUT;
    return device_.Control(code, input, inputLength, output, outputLength, returned);
}

void CGiveUpDevice::CancelIo()
{
    device_.CancelIo();
}

}  // namespace Ondel::USB
