#pragma once
// How the USB manager's worker threads hand results to the stream of a slot. The data pointers are valid
// only during the call; implementations only queue events.
#include <cstdint>

#include "usb/UsbResult.h"

namespace Ondel::USB {

class IStreamCallback
{
public:
    virtual void OnInterruptRead(const UsbResult& result, const std::uint8_t* data, std::uint32_t length) = 0;
    virtual void OnBulkRead(const UsbResult& result, const std::uint8_t* data, std::uint32_t length) = 0;
    virtual void OnBulkWrite(const UsbResult& result, std::uint32_t bytesWritten, void* context,
                             std::int32_t writeId) = 0;
    virtual void OnError(const UsbResult& result) = 0;
    virtual void OnDetach() = 0;
    // GUI thread: the open that OpenPort began has ended (result 0: the device is open); or the device went
    // before its open ended (withdrawn), and nothing of it was opened.
    virtual void OnOpened(const UsbResult& result) = 0;
    virtual void OnOpenWithdrawn() = 0;

protected:
    ~IStreamCallback() = default;
};

}  // namespace Ondel::USB
