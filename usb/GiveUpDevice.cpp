#include "usb/GiveUpDevice.h"

#include <cerrno>

namespace Ondel::USB {

bool CGiveUpDevice::Passed()
{
    m_gaveUp = m_gaveUp || m_now() >= m_deadline;
    return m_gaveUp;
}

int CGiveUpDevice::Read(std::uint8_t* buffer, std::size_t size, platform::CIoRecord& record)
{
    return Passed() ? ETIMEDOUT : m_device.Read(buffer, size, record);
}

int CGiveUpDevice::Write(const std::uint8_t* data, std::size_t length, platform::CIoRecord& record)
{
    return Passed() ? ETIMEDOUT : m_device.Write(data, length, record);
}

int CGiveUpDevice::Control(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                           std::size_t outputLength, std::size_t& returned)
{
    returned = 0;
    if (Passed())
        return ETIMEDOUT;
    return m_device.Control(code, input, inputLength, output, outputLength, returned);
}

void CGiveUpDevice::CancelIo()
{
    m_device.CancelIo();
}

}  // namespace Ondel::USB
