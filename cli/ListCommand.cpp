#include "cli/ListCommand.h"

#include <cstdio>
#include <optional>

#include "cli/ExitCode.h"
#include "cli/JsonLine.h"
#include "cli/Printable.h"
#include "fleet/FleetUpdate.h"
#include "update/FormatVersion.h"
#include "update/OsImage.h"
#include "usb/DeviceDescription.h"
#include "usb/Factory.h"

namespace {

// Whether the embedded image is newer than the OS the instrument runs; unknown while it runs its update
// firmware (whose version says nothing of the OS) or when the embedded image is not sound.
std::optional<bool> ImageIsNewer(const InstrumentInfo& instrument, const COsImage* image)
{
    if (instrument.updateFirmware || !image)
        return std::nullopt;
    // The version decides and the build only breaks a tie: image 3 build 12 is newer than OS 3
    // build 10, but image 2 build 99 is not newer than OS 3 build 1. The same version and build
    // count as not newer.
    if (image->Version() != instrument.version)
        return image->Version() > instrument.version;
    return image->Build() > instrument.build;
}

const char* NewerText(std::optional<bool> newer)
{
    if (!newer)
        return "unknown";
    return *newer ? "yes" : "no";
}

nlohmann::json ToJson(const InstrumentInfo& instrument, std::optional<bool> newer)
{
    nlohmann::json item = {
        {"location", instrument.location},
        {"serial", Ondel::USB::SerialText(instrument.serial)},
        {"product", instrument.product},
        {"firmware", instrument.updateFirmware ? "update" : "os"},
        {"version", FormatVersion(instrument.version, instrument.build).utf8_string()},
        {"version_number", instrument.version},
        {"build", instrument.build},
    };
    item["image_newer"] = newer ? nlohmann::json(*newer) : nlohmann::json(nullptr);
    return item;
}

}  // namespace

std::string DescribeInstrument(const InstrumentInfo& instrument)
{
    const std::string version = FormatVersion(instrument.version, instrument.build).utf8_string();
    return Printable(instrument.location) + "  serial " +
           Printable(Ondel::USB::SerialText(instrument.serial)) + "  " +
           (instrument.updateFirmware ? "update firmware " : "OS ") + version + " (build " +
           std::to_string(instrument.build) + ")";
}

nlohmann::json ListJson(Ondel::USB::CFactory& factory)
{
    COsImage image;
    const bool imageSound = image.Load({});
    nlohmann::json array = nlohmann::json::array();
    for (const InstrumentInfo& instrument : ScanInstruments(factory))
        array.push_back(ToJson(instrument, ImageIsNewer(instrument, imageSound ? &image : nullptr)));
    return array;
}

int RunList(const Options& options, Ondel::USB::CFactory& factory)
{
    COsImage image;
    const bool imageSound = image.Load({});
    const std::vector<InstrumentInfo> instruments = ScanInstruments(factory);
    // Devices the USB layer had no slot for are never listed as if they were not there.
    const std::string leftOut = Printable(CFleetUpdate::LeftOutText(*factory.GetManager()));
    // Nor are devices that could not be identified (held by another program, not answering).
    const std::string unidentified = UnidentifiedText(factory);
    const int code =
        leftOut.empty() && unidentified.empty() ? ToInt(ExitCode::Done) : ToInt(ExitCode::UpdateFailed);
    if (!leftOut.empty())
        std::fprintf(stderr, "%s\n", leftOut.c_str());
    if (!unidentified.empty())
        std::fprintf(stderr, "%s\n", unidentified.c_str());
    if (options.json) {
        nlohmann::json array = nlohmann::json::array();
        for (const InstrumentInfo& instrument : instruments)
            array.push_back(ToJson(instrument, ImageIsNewer(instrument, imageSound ? &image : nullptr)));
        PrintJsonLine(array);
        return code;
    }
    if (instruments.empty() && leftOut.empty() && unidentified.empty())
        std::printf("No Velmar Varud found.\n");
    for (const InstrumentInfo& instrument : instruments) {
        const std::optional<bool> newer = ImageIsNewer(instrument, imageSound ? &image : nullptr);
        std::printf("%s  newer image: %s\n", DescribeInstrument(instrument).c_str(), NewerText(newer));
    }
    return code;
}
