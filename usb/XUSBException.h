#pragma once
// The exception of the USB layer: carries one UsbResult; its text is ResultText of it.
#include <exception>

#include "usb/UsbResult.h"

namespace Ondel::USB {

class XUSBException : public std::exception
{
public:
    XUSBException() = default;
    explicit XUSBException(UsbResult result) : m_result(result) {}
    XUSBException(std::uint32_t code, std::uint32_t detail) : m_result{code, detail} {}

    const UsbResult& GetResult() const { return m_result; }
    const char* what() const noexcept override { return "XUSBException"; }

private:
    UsbResult m_result;
};

}  // namespace Ondel::USB
