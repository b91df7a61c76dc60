#pragma once
// What the USB manager reports to its owner: arrivals, removals and its own failures.
#include <cstdint>

#include "usb/UsbResult.h"

namespace Ondel::USB {

class IFactoryCallback
{
public:
    virtual void OnDeviceAdded(std::uint8_t slot) = 0;
    virtual void OnDeviceRemoved(std::uint8_t slot) = 0;
    // The device in the slot did not answer its identification: it stays listed, not usable, until it goes.
    virtual void OnDeviceUnusable(std::uint8_t slot) = 0;
    // Also called from the listener thread.
    virtual void OnManagerError(const UsbResult& result) = 0;

protected:
    ~IFactoryCallback() = default;
};

}  // namespace Ondel::USB
