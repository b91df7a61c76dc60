#include "cli/InstrumentScan.h"

#include "usb/DeviceDescription.h"
#include "usb/DeviceFilter.h"
#include "usb/Factory.h"
#include "usb/USBMan.h"

namespace {

// What the instrument's image-kind request answers while its update firmware runs.
constexpr uint16_t kImageKindUpdate = 4;

}  // namespace

std::vector<InstrumentInfo> ScanInstruments(Ondel::USB::CFactory& factory)
{
    Ondel::USB::CUSBMan& manager = *factory.GetManager();
    manager.UpdateDeviceList();
    const Ondel::USB::DeviceFilter filter(kInstrumentProductType, kInstrumentMainInterface);
    std::vector<InstrumentInfo> found;
    const auto& known = manager.KnownList();
    for (uint16_t i = 0; i < known.Count(); ++i) {
        const std::string& path = known.At(i).path;
        const uint8_t slot = manager.FindSlot(path);
        const Ondel::USB::CDeviceDescription* description =
            slot == Ondel::USB::CUSBMan::kNoSlot ? nullptr : manager.GetDescription(slot);
        if (!description || !filter.Matches(*description))
            continue;
        InstrumentInfo info;
        info.location = path;
        info.serial = description->GetSerialNumber();
        info.product = description->GetProduct();
        info.updateFirmware = description->GetImageKind() == kImageKindUpdate;
        info.version = description->GetVersion();
        info.build = description->GetBuild();
        found.push_back(std::move(info));
    }
    return found;
}
