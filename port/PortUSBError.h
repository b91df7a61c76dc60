#pragma once
// The USB port's error codes: a USB result code c of 1 to 32 travels to the protocols as port code c + 12;
// codes 1 to 7 belong to the frame layer, 8 to 12 are unused, 45 stands for every other USB result.
#include "protocol/PortError.h"
#include "usb/UsbResult.h"

namespace Ondel::Port {

constexpr int32_t kUsbCodeOffset = 12;
constexpr int32_t kFirstUsbPortCode = 13;  // USB result 1
constexpr int32_t kLastUsbPortCode = 44;   // USB result 32
constexpr int32_t kOtherUsbPortCode = 45;  // any USB result above 32

// {0} stays {0}; the detail passes unchanged.
Tavik::Port::PortError ToPortError(const Ondel::USB::UsbResult& result);
// Port codes without a USB result of their own become RESULT_NONE ("Unknown result").
Ondel::USB::UsbResult ToUsbResult(const Tavik::Port::PortError& error);

}  // namespace Ondel::Port
