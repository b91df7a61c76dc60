#pragma once
// The exception of the USB layer: carries one UsbResult; its text is ResultText of it.
#include <exception>

#include "usb/UsbResult.h"

namespace Ondel::USB {

class XUSBException : public std::exception
{
public:
    XUSBException() = default;
    explicit XUSBException(UsbResult result) : result_(result) {}
    XUSBException(std::uint32_t code, std::uint32_t detail) : result_{code, detail} {}

    const UsbResult& GetResult() const { return result_; }
    const char* what() const noexcept override { return "XUSBException"; }

private:
    UsbResult result_;
};

}  // namespace Ondel::USB
