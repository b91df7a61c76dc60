#pragma once
// The instruments attached now, as the USB manager of a factory lists them: every device that passes the
// port's filter (the instrument's main interface), in the order of listing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Ondel::USB {
class CFactory;
}

struct InstrumentInfo
{
    std::string location;               // the device's path: a libusb bus path or the virtual bus's
    std::optional<std::string> serial;  // empty when the instrument has none
    std::string product;
    bool updateFirmware = false;  // runs its update firmware, not its OS
    uint16_t version = 0;         // of the firmware it runs
    uint16_t build = 0;
};

// Lists the buses' devices into the factory's manager now (it would on its first scan) and reads them.
std::vector<InstrumentInfo> ScanInstruments(Ondel::USB::CFactory& factory);

// The attached devices that could not be identified, each with why, in one printable line starting "ERROR: ";
// empty when there are none. After ScanInstruments.
std::string UnidentifiedText(Ondel::USB::CFactory& factory);

// The product type and interface kind of the instrument's main interface.
inline constexpr int32_t kInstrumentProductType = 32;
inline constexpr int32_t kInstrumentMainInterface = 0;
