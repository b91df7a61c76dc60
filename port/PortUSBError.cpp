/*
 * Translates between USB results and port errors; success and results 1 to 32 survive a round
 * trip, while larger ones come back as RESULT_NONE.
 */
#include "port/PortUSBError.h"

namespace Ondel::Port {

Tavik::Port::PortError ToPortError(const Ondel::USB::UsbResult& result)
{
    const auto detail = static_cast<int32_t>(result.detail);
    if (result.code == Ondel::USB::RESULT_SUCCESS)
        return {0, detail};
    // Success was taken above, so this covers 1 to 32: result 5 becomes 17, while 33 falls through
    // to 45.
    if (result.code <= static_cast<uint32_t>(kLastUsbPortCode - kUsbCodeOffset))
        return {static_cast<int32_t>(result.code) + kUsbCodeOffset, detail};
    return {kOtherUsbPortCode, detail};
}

Ondel::USB::UsbResult ToUsbResult(const Tavik::Port::PortError& error)
{
    const auto detail = static_cast<uint32_t>(error.detail);
    if (error.code == 0)
        return {Ondel::USB::RESULT_SUCCESS, detail};
    if (error.code >= kFirstUsbPortCode && error.code <= kLastUsbPortCode)
        return {static_cast<uint32_t>(error.code - kUsbCodeOffset), detail};
    return {Ondel::USB::RESULT_NONE, detail};
}

}  // namespace Ondel::Port
