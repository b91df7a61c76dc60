#include "cli/InstrumentScan.h"

#include "cli/Printable.h"

#include "platform/MessageSink.h"
#include "usb/DeviceDescription.h"
#include "usb/DeviceFilter.h"
#include "usb/Factory.h"
#include "usb/USBMan.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// What the instrument's image-kind request answers while its update firmware runs.
constexpr uint16_t kImageKindUpdate = 4;
// Identification asks a device again within its window and bounds each try, so a listed device that
// answers or hangs has its outcome before this; it only bounds the wait.
constexpr auto kIdentifyLimit = std::chrono::milliseconds(Ondel::USB::CUSBMan::kIdentifyWindowMs +
                                                          Ondel::USB::CUSBMan::kIdentifyTryBoundMs + 5000);

// New devices are identified on the USB layer's worker; their descriptions reach the manager through the
// message sink, whose queue runs here before the console's event loop does.
void AwaitIdentification(Ondel::USB::CUSBMan& manager)
{
    const auto deadline = std::chrono::steady_clock::now() + kIdentifyLimit;
    while (manager.IsIdentifying() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        platform::CMessageSink::DispatchQueued();
    }
}

}  // namespace

std::string UnidentifiedText(Ondel::USB::CFactory& factory)
{
    const auto unidentified = factory.GetManager()->UnidentifiedDevices();
    if (unidentified.empty())
        return {};
    std::string text = "ERROR: " + std::to_string(unidentified.size()) + " attached USB device" +
                       (unidentified.size() > 1 ? "s" : "") + " could not be identified:";
    for (std::size_t i = 0; i < unidentified.size(); ++i)
        text += (i ? ", " : " ") + Printable(unidentified[i].path) + " (" + unidentified[i].why + ")";
    return text + ".";
}

std::vector<InstrumentInfo> ScanInstruments(Ondel::USB::CFactory& factory)
{
    Ondel::USB::CUSBMan& manager = *factory.GetManager();
    manager.UpdateDeviceList();
    AwaitIdentification(manager);
    const Ondel::USB::DeviceFilter filter(kInstrumentProductType, kInstrumentMainInterface);
    std::vector<InstrumentInfo> found;
    const auto& known = manager.KnownList();
    const auto unidentified = manager.UnidentifiedDevices();
    for (uint16_t i = 0; i < known.Count(); ++i) {
        const std::string& path = known.At(i).path;
        const uint8_t slot = manager.FindSlot(path);
        // A device that could not be identified is named as such (UnidentifiedText), not listed with the
        // half of a description it gave.
        if (std::any_of(unidentified.begin(), unidentified.end(),
                        [slot](const Ondel::USB::CUSBMan::Unidentified& u) { return u.slot == slot; }))
            continue;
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
